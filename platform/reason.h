// The reasons Dornis itself gives the operator (in the detail log, the
// preview and dornis-batch's standard error) are Simplified Chinese, as the
// rest of what the operator reads. Their texts are UTF-8 patterns kept in
// one place per module; "%1" to "%9" stand for what goes in as it is: a
// path, a name, a number, or what the system, the database server or the
// web server said, in its own words.
#ifndef DORNIS_PLATFORM_REASON_H_
#define DORNIS_PLATFORM_REASON_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace dornis {

// `pattern` (UTF-8) converted to `code_page`, each "%n" replaced by the
// n-th of `args` (already in the code page, taken byte for byte). A "%"
// followed by anything but 1 to 9, or by a number beyond `args`, stays as
// it is.
std::string Compose(CodePage code_page, std::string_view pattern,
                    std::initializer_list<std::string_view> args = {});

// The same in the system code page, for reasons composed below the run
// (the platform layer, the copy), whose paths are in that code page.
std::string Compose(std::string_view pattern,
                    std::initializer_list<std::string_view> args = {});

// The platform layer's own reasons.
inline constexpr char kReasonReadOnlyInWay[] = "目标处有只读文件";
inline constexpr char kReasonDirectoryInWay[] = "目标处有目录";
inline constexpr char kReasonNotFileLinkOrDir[] = "既不是文件、链接也不是目录";
inline constexpr char kReasonNoRemoveTree[] = "%1: 此平台不支持删除目录树";
inline constexpr char kReasonNotInCodePage[] = "%1: 路径无法用代码页 %2 表示";
inline constexpr char kReasonCannotRun[] = "无法运行: %1";
inline constexpr char kReasonTimeLimit[] = "超过时限被终止";
inline constexpr char kReasonSignal[] = "被信号 %1 终止";
inline constexpr char kReasonExitStatus[] = "退出状态 %1";
inline constexpr char kReasonEmptyCommand[] = "空命令";
inline constexpr char kReasonBatchFile[] = "%1: 批处理文件不会运行(中间没有命令解释器)";
inline constexpr char kReasonLockHeld[] = "另一进程占用锁 %1 已超过 %2";
inline constexpr char kReasonNoSuchUser[] = "没有用户 %1";
inline constexpr char kReasonNoSuchGroup[] = "没有组 %1";
inline constexpr char kReasonTreeNotDirectory[] = "%1: 不是目录";
inline constexpr char kReasonTreeOddEntry[] = "%1: 既不是文件也不是目录, 不予转交";
inline constexpr char kReasonTreeHardLink[] = "%1: 是有多个名称的文件 (硬链接), 不予转交";
inline constexpr char kReasonNoRandom[] = "无法读取系统的随机源: %1";
inline constexpr char kReasonEndOfFile[] = "已到文件末尾";
inline constexpr char kReasonRandomStatus[] = "BCryptGenRandom 失败, 状态 %1";
inline constexpr char kReasonEmptyLabel[] = "有一段为空";
inline constexpr char kReasonHyphenAtEnd[] = "有一段以连字符开头或结尾";
inline constexpr char kReasonHyphens34[] = "有一段的第三、四个字符是连字符";
inline constexpr char kReasonNotHostChar[] = "含有字母、数字、'-' 和 '_' 以外的字符";

}  // namespace dornis

#endif  // DORNIS_PLATFORM_REASON_H_
