// The reasons of the web server's side (Dornis's registry of sites and its
// nginx files) that reach the operator; see platform/reason.h. The
// automation layer's own texts for a call made wrongly (an unknown member,
// wrong arguments, a type mismatch) stay as COM words them.
#ifndef DORNIS_WEBSERVER_REASONS_H_
#define DORNIS_WEBSERVER_REASONS_H_

namespace dornis {

inline constexpr char kReasonNotHostNameWeb[] = "不是主机名";
inline constexpr char kReasonNotBinding[] = "不是 地址:端口:主机名 形式: %1";
inline constexpr char kReasonNotPort[] = "不是端口: %1";
inline constexpr char kReasonNotAddress[] = "不是地址: %1";
inline constexpr char kReasonBindingHost[] = "不是主机名: %1 (%2)";
inline constexpr char kReasonNoBinding[] = "站点没有绑定";
inline constexpr char kReasonCommentNoPool[] = "站点的注释不是域名, 因此没有池: %1";
inline constexpr char kReasonUnsafeValue[] = "值中含有 '$' 或控制字符: %1";
inline constexpr char kReasonCommandUnreadable[] = "无法解析 %1 命令: %2";
inline constexpr char kReasonCannotNote[] = "无法在 %1 中记下这次更改: %2";
inline constexpr char kReasonServerFileNotWritten[] = "无法写入站点的服务器文件: %1";
inline constexpr char kReasonMetabasePathControl[] = "无法写入站点的服务器文件: 注册表路径 %1 含有控制字符";
inline constexpr char kReasonServerFileNotOurs[] = "服务器文件 %1 已存在, 且不是为 %3 的站点 %2 写的: 保留不动";
inline constexpr char kReasonCannotWriteServerFile[] = "无法写入服务器文件 %1: %2";
inline constexpr char kReasonCannotRemoveServerFiles[] = "无法删除站点 %1 的服务器文件: %2";
inline constexpr char kReasonCannotReadJournal[] = "无法读取 %1: %2";
inline constexpr char kReasonCannotClearJournal[] = "无法清空 %1: %2";
inline constexpr char kReasonCannotLockMetabase[] = "无法锁定注册表 %1: %2";
inline constexpr char kReasonMetabaseLockHeld[] =
    "无法锁定注册表: 另一进程占用其锁 %1, 超过了此域名可等待的全部 %2";
inline constexpr char kReasonBindingHeld[] = "绑定 %1 已被 %2 占用";
inline constexpr char kReasonNoCertificate[] = "站点 %1 有 HTTPS 绑定, 却没有证书";
inline constexpr char kReasonHttpsTakenBack[] = "nginx 拒绝了站点的 HTTPS 配置, 站点仅以 HTTP 提供: %1";
inline constexpr char kReasonCannotPublish[] = "站点无法发布: %1";
inline constexpr char kReasonCannotReadMetabase[] = "无法读取注册表 %1: %2";
inline constexpr char kReasonCannotCommitMetabase[] = "无法写入注册表 %1: %2";
inline constexpr char kReasonMetabaseDamaged[] = "注册表 %1 在第 %2 行损坏; 保留原样";

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_REASONS_H_
