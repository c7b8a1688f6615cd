// The reasons the run, the preview and the removal give for what they did
// or refused (see platform/reason.h): UTF-8 patterns, "%1" to "%9" standing
// for paths, names, numbers and what the system or a server said.
#ifndef DORNIS_PROVISIONING_REASONS_H_
#define DORNIS_PROVISIONING_REASONS_H_

namespace dornis {

// The domain's checks and the run's stages.
inline constexpr char kReasonInsideTemplate[] = "%1: 位于原始文件目录 %2 之内";
inline constexpr char kReasonIsLink[] = "%1: 是链接";
// This refusal has two conditions: the configuration file is not the template's and the
// installation's records do not list the site. A site that meets both may belong to someone else,
// so the text promises that nothing is written.
inline constexpr char kReasonAnothersSite[] =
    "%1: 不是原始文件的配置文件, 而本安装的记录中没有这个站点 (另一安装或他人的站点): 不会写入";
inline constexpr char kReasonNotDirectory[] = "%1: 不是目录";
inline constexpr char kReasonCannotHoldRecord[] = "无法占用该域名的记录: %1";
inline constexpr char kReasonCannotWriteRecord[] = "无法写入记录: %1";
// The stage names are bare noun phrases with no placeholder or punctuation, so that they can be
// dropped into the middle of a sentence such as kReasonNotRegistered.
inline constexpr char kStageSiteCopy[] = "网站程序复制";
inline constexpr char kStageDatabaseClone[] = "数据库复制";
inline constexpr char kStageConfigFile[] = "配置文件修改";
// Joins stage names when more than one failed. It is the Chinese enumeration comma and brings no
// space of its own.
inline constexpr char kStageSeparator[] = "、";
// %2 sits between Chinese words without spaces, so it takes stage names as they are. With %1 =
// a.example and two failed stages it reads "a.example: 站点未注册, 因为网站程序复制、数据库复制失败; ...".
inline constexpr char kReasonNotRegistered[] = "%1: 站点未注册, 因为%2失败; 重新运行该域名即可完成";
inline constexpr char kReasonRecordStillStarted[] = "%1: 站点已注册, 但记录仍为未完成: %2";
inline constexpr char kReasonRecordNamesRefused[] = "%1: 记录中仍有 nginx 拒绝的站点: %2";
inline constexpr char kReasonNginxNotReloaded[] = "nginx 未重新加载: %1";

// HTTPS.
inline constexpr char kReasonNoSiteForHttps[] = "没有为 %1 服务的站点可启用 HTTPS";
inline constexpr char kReasonNoCertificateName[] = "%1 不是可申请证书的主机名";
inline constexpr char kReasonClientUnreadable[] = "无法解析 [tls] client 命令: %1";
// With pools on, the site's user can place links in the site directory, and a write there could be
// led elsewhere. Hence the demand for a separate challenge directory instead of a fallback.
inline constexpr char kReasonChallengeInSite[] =
    "%1: [nginx] pools 开启时, 验证文件不写入站点目录 (其用户可放置链接): 请设置 [tls] challenge";
inline constexpr char kReasonHttpsRecordStarted[] = "%1: 已以 HTTPS 提供, 但记录仍为未完成: %2";
inline constexpr char kReasonForeignCertificateName[] = "记录中的证书名 %1 不是 Dornis 为该域名所起的名字: 保留不动";
inline constexpr char kReasonCertificateNotOurs[] =
    "%1 中已有证书 %2, 不是本安装为该域名申请的 (运维或另一安装的): 不申请, 不改动; 站点仍以 HTTP 提供";
inline constexpr char kReasonChallengeThroughLink[] =
    "%1: 是链接, 验证文件不会通过它写入; 站点仍以 HTTP 提供";

// The configuration file.
inline constexpr char kReasonBadUtf8[] = "UTF-8 标记之后不是 UTF-8 文本";
inline constexpr char kReasonBadUtf16[] = "UTF-16 标记之后不是 UTF-16 文本";
inline constexpr char kReasonUnknownFormat[] = "未知的文本格式";
// %1 is the site directory, not the offending file. This text and the two after it name no file,
// so whoever shows them has to name it alongside.
inline constexpr char kReasonOutsideSiteDir[] = "位于站点目录 %1 之外";
inline constexpr char kReasonLinkNotWritten[] = "是链接, 不会通过它写入";
inline constexpr char kReasonNotRegularFile[] = "不是普通文件";

// The domain list.
inline constexpr char kReasonRepeat[] = "%1: 与第 %3 行 (%2) 是同一域名, 不再重复建立";
inline constexpr char kReasonEmptyDomain[] = "域名为空";
inline constexpr char kReasonNotCodePageText[] = "含有不属于代码页 %1 的字节";
// A question mark gets its own text because it often comes from a lossy conversion to the code
// page: the user may never have typed one, and a plain "not a host name" would hide the cause.
inline constexpr char kReasonQuestionMark[] =
    "? 不是主机名中的字符 (列表中代码页 %1 无法表示的字符会读成 ?)";
inline constexpr char kReasonNotHostName[] = "不是主机名";
// The limit is passed in and counted in bytes here, whereas kReasonNameTooLong counts characters.
// The two differ for non-ASCII text, so the caller must pass the matching unit.
inline constexpr char kReasonDomainTooLong[] = "长度超过 %1 字节";
inline constexpr char kReasonLabelTooLong[] = "有一段长度超过 %1 字节";
inline constexpr char kReasonNotIdna[] = "不是 IDNA 接受的主机名";

// The database.
inline constexpr char kReasonCannotConnect[] = "无法以 %1 连接 MySQL 服务器: %2";
inline constexpr char kReasonCannotAskExists[] = "无法向服务器查询数据库是否存在: %1";
inline constexpr char kReasonDatabaseExists[] = "数据库 %1 已存在";
inline constexpr char kReasonDatabaseKept[] = "%1: 保留先前运行建立的数据库 %2, 其语句当时已执行";
inline constexpr char kReasonCannotDropUnfinished[] = "无法删除先前运行未完成的数据库: %1: %2";
inline constexpr char kReasonDroppedUnfinished[] = "%1: 已删除先前运行未完成的数据库 %2, 重新复制";
inline constexpr char kReasonNoTemplateDbDir[] = "未设置模板数据库目录";
inline constexpr char kReasonNoDataDir[] = "未设置数据目录";
inline constexpr char kReasonDataDirInsideTemplate[] = "数据目录 %1 位于模板数据库目录之内";
// MySQL looks for a database's files in a directory under its own data directory; files copied
// anywhere else would not be seen as tables.
inline constexpr char kReasonDataDirNotServers[] =
    "数据目录 %1 不是服务器的数据目录 (%2), 新数据库的文件必须放在那里";
inline constexpr char kReasonTemplateNotPlainFile[] = "模板数据库目录中的 %1 不是普通文件";
// InnoDB tables cannot be moved by copying files alone, since the server keeps part of their state
// outside the database's directory. Their rows have to be read through the server that owns them.
inline constexpr char kReasonTemplateInnoDbOutside[] =
    "模板数据库含有 InnoDB 表 (%1), 但不是 %2 中服务器的数据库";
inline constexpr char kReasonCannotListTemplate[] = "%1: 无法列出模板数据库目录: %2";
inline constexpr char kReasonFileNotCopied[] = "无法将文件 %1 复制到 %2: %3";
// Wraps a finished reason and adds that the rows arrived by the slower way, so the line reports a
// fallback and not a loss. With kReasonFileNotCopied inside: "无法将文件 A 复制到 B: E; 数据行已通过服务器复制".
inline constexpr char kReasonThroughServer[] = "%1; 数据行已通过服务器复制";
inline constexpr char kReasonTablesAboveThroughServer[] = "以上各表的数据行已通过服务器复制";
inline constexpr char kReasonNewDirElsewhere[] = "新数据库的目录不在 %1 中; 数据行已通过服务器复制";
inline constexpr char kReasonNoDefinition[] = "%1 没有返回定义";
inline constexpr char kReasonNoDefinitionRights[] = "%1 没有返回定义 (该用户可能无权读取)";
inline constexpr char kReasonUnfinishedNotDropped[] = "%1; 无法删除未完成的数据库: %2";
inline constexpr char kReasonLocksKept[] = "%1; 模板的表锁未能释放";
inline constexpr char kReasonNameTooLong[] = "数据库名 %1 超过 %2 个字符";
inline constexpr char kReasonNoRow[] = "%1: 没有返回行";

// The site's database account.
inline constexpr char kReasonAccountNotOurs[] = "账户 %1 已存在, 且不是 Dornis 为该域名建立的: 保留不动";
// The record notes the intention before the account is made. After an interruption between the
// two, an account of that name could be anyone's, so it is neither changed nor claimed any longer;
// the operator decides.
inline constexpr char kReasonAccountNotProvenOurs[] =
    "账户 %1 已存在, 但记录只表明先前运行曾准备建立它 (在建立前被中断), 无法证明是 Dornis 建立的: "
    "保留不动, 记录不再认领它; 若确是 Dornis 的, 请手工删除后重新运行";
inline constexpr char kReasonAccountNewPassword[] = "%1: 先前运行建立的账户 %2 获得新密码";
inline constexpr char kReasonAccountNotDropped[] = "%1; 且该账户无法再删除: %2";
inline constexpr char kReasonAccountTextMissing[] = "文件中没有账户名文本 %1";
inline constexpr char kReasonPasswordMissing[] = "文件中没有一行在 %1 与 %2 之间有密码";
inline constexpr char kReasonAccountKeptCopyOff[] =
    "保留 Dornis 建立的账户 %1, 因为数据库复制未开启; 请开启后再删除一次";
inline constexpr char kReasonTheAccount[] = "账户 %1";
inline constexpr char kReasonRecordNamesNoAccount[] = "记录中没有账户名";
inline constexpr char kReportDroppedAccount[] = "已删除账户 %1";
// The preview notes open with a space and carry their own parentheses, so they are appended
// directly to a value.
inline constexpr char kNotePreviewDatabaseKept[] = " (先前运行建立: 保留, 语句不再执行)";
inline constexpr char kNotePreviewDatabaseRedone[] = " (先前运行未完成: 将删除并重新复制)";
inline constexpr char kNotePreviewAccountEarlier[] = " (先前运行建立: 将获得新密码)";
// Unlike the notes above, this continues the line with a comma and ends in ": ", ready for the
// password to follow.
inline constexpr char kNotePreviewPassword[] = ", 密码 (新建): ";

// The site's PHP pool and user.
inline constexpr char kReasonSitePool[] = "站点的 PHP 池: %1";
inline constexpr char kReasonSiteUser[] = "站点的用户: %1";
inline constexpr char kReasonPoolNotHostName[] = "不是主机名: %1";
inline constexpr char kReasonNoPoolName[] = "该域名得不出池名";
// The limit matters because the system's address structure for Unix sockets holds a path of short,
// fixed length; PHP-FPM could not listen on a longer one.
inline constexpr char kReasonSocketNotPlain[] =
    "套接字 %1 不是最多 %2 个字符的普通路径 ([nginx] 的 sockets 键)";
inline constexpr char kReasonPoolsNeedRecordDir[] = "只有设置了记录目录才能保留池";
inline constexpr char kReasonRecordDirControl[] = "记录目录的路径含有控制字符";
inline constexpr char kReasonNoUserName[] =
    "无法由前缀 \"%1\" ([nginx] 的 user-prefix 键) 为 %2 得出用户名";
inline constexpr char kReasonUserNameIsGroup[] = "%1 (是组)";
inline constexpr char kReasonUserNamesTaken[] = "尝试的每个用户名都已被他人占用: %1";
inline constexpr char kReasonNotGroupName[] = "不是组名: \"%1\" ([nginx] 的 web-group 键)";
inline constexpr char kReasonNoPoolsDir[] = "池目录 %1 不存在 ([nginx] 的 pools 键)";
inline constexpr char kReasonNoSocketsDir[] = "套接字目录 %1 不存在 ([nginx] 的 sockets 键)";
inline constexpr char kReasonPoolFileNotOurs[] = "%1 已存在, 且不是 Dornis 为 %2 写的: 保留不动";
inline constexpr char kReasonPoolFileOtherSite[] =
    "%1 已存在, 是本安装为 %2 的另一写法的站点写的, 本域名的记录中没有它: 保留不动";
inline constexpr char kReasonPoolKeptNoPools[] =
    "保留 Dornis 建立的 PHP 池, 因为 [nginx] 的 pools 键未设置; 请设置后再删除一次";
inline constexpr char kReasonPoolFileNotWritten[] = "%1: 不是 Dornis 为 %2 写的";
inline constexpr char kReportRemovedPool[] = "已删除 PHP 池 %1";
inline constexpr char kReasonPoolStillThere[] = "其 PHP 池仍在";
// The same rule as kReasonAccountNotProvenOurs, for a system user. %3 shows the user's comment
// field, which helps the operator judge whose it is.
inline constexpr char kReasonUserNotProvenOurs[] =
    "%1: 用户 %2 已存在 (其注释: %3), 但记录只表明先前运行曾准备建立它, 无法证明是 Dornis 建立的: "
    "保留不动, 记录不再认领它; 若确是 Dornis 的, 请手工删除";
inline constexpr char kReasonUserNotOurs[] = "用户 %1 不是 Dornis 为 %2 建立的 (其注释: %3)";
inline constexpr char kReportDeletedUser[] = "已删除用户 %1";
inline constexpr char kReasonPhpNotReloaded[] = "PHP-FPM 未重新加载 (%1); 下次运行会再试";
inline constexpr char kReasonPhpPools[] = "PHP-FPM 的池: %1";
// Until PHP-FPM reloads, the old pool's processes may still run as this user. Deleting the user
// first would leave them under an id that a later user could receive.
inline constexpr char kReasonUserKeptNotReloaded[] =
    "保留站点的用户: PHP-FPM 未重新加载, 其池可能仍在运行; 请再删除一次";

// The web site.
inline constexpr char kReasonSiteServes[] = "站点 %1 已在为 %2 服务";
inline constexpr char kReasonSiteExistsIn[] = "站点 %1 已存在于 %2";
inline constexpr char kReasonHostBound[] = "主机名 %1 已被 %2 绑定";
// A noun phrase that fits %2 of kReasonHostBound, as does the next one: "主机名 a.example 已被 站点 shop
// 绑定".
inline constexpr char kReasonSiteHolder[] = "站点 %1";
inline constexpr char kReasonMadeEarlier[] = "本次运行中较早建立的 %1 站点";
inline constexpr char kReasonAppPoolNotOurs[] = "应用程序池 %1 已存在于 %2 中, 且不是该站点的: 保留不动";
// The line number is %1 and the name %2 here, while kReasonRepeat has the line as %3; arguments
// cannot be carried over from one to the other.
inline constexpr char kReasonRegisteredEarlier[] = "本次运行中较早为第 %1 行 (%2) 注册的站点";

// HTTPS bindings on IIS.
inline constexpr char kReasonThumbprintNotHex[] =
    "[tls] 的 thumbprint 第 %1 个字节不是十六进制数字: 证书指纹应为 40 个十六进制数字 "
    "(0-9, A-F), 不含空格; 从证书对话框复制时常带入空格或不可见字符";
// %2 is the expected count, but the text above spells out 40 (a SHA-1 hash of 20 bytes, two digits
// each), so the two must agree.
inline constexpr char kReasonThumbprintLength[] =
    "[tls] 的 thumbprint 有 %1 个十六进制数字, 证书的 SHA-1 指纹应为 %2 个";
inline constexpr char kReasonStoreNotName[] =
    "[tls] 的 store 不是证书存储区的名称 (如 My 或 WebHosting): 只能由字母和数字组成, 最多 %1 个";
inline constexpr char kReasonHttpsNoThumbprint[] =
    "[tls] https=1, 但未设置 thumbprint: IIS 的站点只绑定 HTTP";
inline constexpr char kReasonHttpsNotOnIis6[] =
    "[tls] https=1: 通过 IIS 6 的对象 (IISNamespace) 注册的站点只绑定 HTTP; "
    "HTTPS 绑定请在 IIS 管理器中手动添加";
inline constexpr char kReasonCertificateNotBound[] = "HTTPS 绑定无法使用证书 %1 (存储区 %2): %3";
// This and the next are endings, opening with "; ", to be added to a failure such as
// kReasonCertificateNotBound. They tell whether the site was undone after it.
inline constexpr char kReasonSiteTakenBack[] = "; 站点已撤销, 下次运行会重新建立";
inline constexpr char kReasonSiteNotTakenBack[] = "; 站点未能撤销: %1";
inline constexpr char kReasonSiteMoved[] = "站点已不再指向该目录";
inline constexpr char kReasonSiteGoneBeforeCertificate[] = "站点 %1 在绑定证书之前已不存在";
inline constexpr char kReasonHostHasCertificate[] = "主机名 %1 的 443 端口已有另一证书 %2: 保留不动";

// The preview's labels and notes.
inline constexpr char kLabelPreviewSiteDir[] = "站点目录";
inline constexpr char kLabelPreviewDbName[] = "数据库名";
inline constexpr char kLabelPreviewDbUser[] = "数据库账户";
inline constexpr char kLabelPreviewConfigFile[] = "配置文件";
inline constexpr char kLabelPreviewSiteUser[] = "站点用户";
inline constexpr char kLabelPreviewPool[] = "PHP 池";
inline constexpr char kLabelPreviewBindings[] = "绑定";
inline constexpr char kLabelPreviewCertificate[] = "证书";
inline constexpr char kNotePreviewOwnCertificate[] = " (运维提供的证书)";
inline constexpr char kLabelPreviewSkipped[] = "跳过";
inline constexpr char kLabelPreviewLog[] = "日志";
inline constexpr char kNotePreviewNew[] = " (新建)";
inline constexpr char kNotePreviewUserEarlier[] = " (先前运行建立)";
inline constexpr char kNotePreviewPoolEarlier[] = " (先前运行写入: 按需更新)";
inline constexpr char kNotePreviewExists[] = " (已存在: 直接位于其中的文件保留不变)";

// The removal.
inline constexpr char kReasonNotMadeByDornis[] = ": 不是 Dornis 建立的 (其记录 %1 中没有它)";
// Like the text before it, this opens with ": " and needs a subject in front, for example
// kReasonTheDatabase: "数据库 shop: 没有 Dornis ...". kReasonSitePrefix already ends in a colon and
// would double it.
inline constexpr char kReasonNoRecord[] =
    ": 没有 Dornis 建立它的记录 (由旧版本建立, 或并非 Dornis 建立): 请手动删除";
inline constexpr char kReasonSitePrefix[] = "站点 %1: ";
// %2 is where the site points now and %3 the directory expected; swapping them would reverse the
// statement.
inline constexpr char kReasonSiteServesOther[] = "站点 %1 指向 %2, 而不是 %3";
inline constexpr char kReportRemovedSite[] = "已删除网站 %1";
inline constexpr char kReportDeletedCertificate[] = "已删除证书 %1";
inline constexpr char kReasonTheDatabase[] = "数据库 %1";
inline constexpr char kReasonDatabaseKeptCopyOff[] =
    "保留 Dornis 建立的数据库 %1, 因为数据库复制未开启; 请开启后再删除一次";
inline constexpr char kReportDeleted[] = "已删除 %1";
inline constexpr char kReasonNotDirectoryLink[] = "%1: 不是目录 (是链接?)";
inline constexpr char kReportNothing[] = "没有可删除的内容";
inline constexpr char kReasonNoDatabaseDir[] = "数据库 %1 在数据目录中没有目录 %2";
inline constexpr char kReportDroppedDatabase[] = "已删除数据库 %1";

// The domain's record.
inline constexpr char kReasonNotRecordLine[] = "不是记录中的行: %1";
inline constexpr char kReasonUnknownStep[] = "未知的步骤: %1";
inline constexpr char kReasonCannotMakeRecordDir[] = "无法建立记录目录 %1: %2";
inline constexpr char kReasonRecordNotRegular[] = "%1: 不是普通文件";

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_REASONS_H_
