#include "provisioning/database_account.h"

#include <array>
#include <cstdint>
#include <memory>

#include "mysql/MySQLClasses.h"
#include "mysql/password_hash.h"
#include "mysql/sql_text.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"
#include "provisioning/site_record.h"

namespace dornis {

namespace {

bool IsAsciiNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

// `db_name` as a database pattern of GRANT: there '_' and '%' match any
// character, so "a_com" would grant "a-com" too; each is escaped.
std::string GrantDatabase(const std::string& db_name) {
  std::string escaped;
  for (char c : db_name) {
    if (c == '_' || c == '%' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return QuoteIdentifier(escaped);
}

// What the server said, with the hash that a statement gave it made
// unreadable: an error that echoes the statement must not carry it, nor
// the part of it that fits before the server cuts the echo short ("...").
std::string ServerText(IMySQL& db, const std::string& hash) {
  std::string text = db.Error();
  if (hash.size() < 2) return text;
  for (size_t at = text.find(hash[0]); at != std::string::npos; at = text.find(hash[0], at)) {
    size_t n = 1;
    while (at + n < text.size() && n < hash.size() && text[at + n] == hash[n]) ++n;
    if (n < 5) {  // '*' and four digits: not enough to be the hash's
      ++at;
      continue;
    }
    text.replace(at, n, "<hash>");
    at += 6;
  }
  return text;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 15]);
  }
  return hex;
}

std::string ProofOf(const std::string& salt, const std::string& hash) {
  const std::array<uint8_t, 20> digest = Sha1(salt + hash);
  return salt + ":" + Hex(digest.data(), digest.size());
}

}  // namespace

std::string NewAccountProof(Env* env, const std::string& hash) {
  uint8_t salt[8];
  env->RandomBytes(salt, sizeof salt);
  return ProofOf(Hex(salt, sizeof salt), hash);
}

bool AccountProvenOurs(IMySQL& db, const TSiteRecord& made, bool* proven, std::string* error) {
  *proven = false;
  const size_t colon = made.account_proof.find(':');
  if (made.account != RecordStep::kStarted || made.account_name.empty() ||
      colon == std::string::npos) {
    return true;
  }
  const std::string sql = "SELECT authentication_string FROM mysql.user WHERE User = " +
                          QuoteString(made.account_name) + " AND Host = " +
                          QuoteString(kAccountHost);
  std::shared_ptr<IMySQLQuery> q = db.Query(sql);
  if (!q) {
    *error = sql + ": " + db.Error();
    return false;
  }
  if (!q->Next()) return true;  // not there
  *proven = ProofOf(made.account_proof.substr(0, colon), q->Value(0)) == made.account_proof;
  return true;
}

std::string AccountNameFor(const std::string& db_name, CodePage code_page) {
  bool ascii = true;
  for (char c : db_name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && db_name.size() <= kMaxAccountNameChars) return db_name;
  std::string name;
  for (char c : db_name) {
    if (IsAsciiNameChar(c) && name.size() < kMaxAccountNameChars - 9) name.push_back(c);
  }
  // FNV-1a over the UTF-8 form.
  uint32_t hash = 2166136261u;
  for (unsigned char c : code_page.ToUtf8(db_name)) {
    hash ^= c;
    hash *= 16777619u;
  }
  static const char kHex[] = "0123456789abcdef";
  name.push_back('_');
  for (int shift = 28; shift >= 0; shift -= 4) name.push_back(kHex[(hash >> shift) & 15]);
  return name;
}

std::string NewAccountPassword(Env* env) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kLetters = sizeof kAlphabet - 1;     // 62
  constexpr unsigned kLimit = 256 - 256 % kLetters;       // 248: no bias
  std::string password;
  unsigned char bytes[64];
  while (password.size() < kAccountPasswordChars) {
    env->RandomBytes(bytes, sizeof bytes);
    for (unsigned char b : bytes) {
      if (b < kLimit && password.size() < kAccountPasswordChars) {
        password.push_back(kAlphabet[b % kLetters]);
      }
    }
  }
  // Not left in memory longer than needed.
  for (unsigned char& b : bytes) *static_cast<volatile unsigned char*>(&b) = 0;
  return password;
}

std::string AccountSql(const std::string& name) {
  return QuoteString(name) + "@" + QuoteString(kAccountHost);
}

bool AccountExists(IMySQL& db, const std::string& name, bool* exists, std::string* error) {
  const std::string sql = "SELECT COUNT(*) FROM mysql.user WHERE User = " + QuoteString(name) +
                          " AND Host = " + QuoteString(kAccountHost);
  std::shared_ptr<IMySQLQuery> q = db.Query(sql);
  if (!q || !q->Next()) {
    *error = sql + ": " + db.Error();
    return false;
  }
  *exists = q->Value(0) != "0";
  return true;
}

bool DropAccount(IMySQL& db, const std::string& name, bool* dropped, std::string* error) {
  bool exists = false;
  if (!AccountExists(db, name, &exists, error)) return false;
  *dropped = false;
  if (!exists) return true;
  const std::string sql = "DROP USER " + AccountSql(name);
  if (!db.Execute(sql)) {
    *error = sql + ": " + db.Error();
    return false;
  }
  *dropped = true;
  return true;
}

bool MakeSiteAccount(IMySQL& db, const TDomainNames& names, const TRunContext& context,
                     FailureLog* log, SiteRecordHold* hold, TSiteAccount* account) {
  auto fail = [&](const std::string& reason) {
    log->Add(names.Domain, kMsgDbAccountFailed, {}, reason);
    return false;
  };
  auto record = [&](RecordStep step, const std::string& name, const std::string& proof = "") {
    TSiteRecord next = hold->record();
    next.account = step;
    next.account_name = step == RecordStep::kNone ? std::string() : name;
    next.account_proof = step == RecordStep::kStarted ? proof : std::string();
    try {
      hold->Save(next);
      return true;
    } catch (const Error& e) {
      return fail(Compose(context.code_page, kReasonCannotWriteRecord, {e.what()}));
    }
  };

  // An account the record has as done is provably this domain's: it is
  // recorded so the moment its CREATE USER succeeds. One the record has as
  // started is this domain's only when the server keeps the hash the
  // record's proof was made from (the run was killed right after its
  // CREATE USER); otherwise somebody may have made it after a run saved
  // "started" and was killed before its CREATE USER: never taken over.
  const TSiteRecord& made = hold->record();
  const bool claimed = made.account != RecordStep::kNone && !made.account_name.empty();
  bool ours = claimed && made.account == RecordStep::kDone;
  const std::string name =
      claimed ? made.account_name : AccountNameFor(names.DbName, context.code_page);
  const std::string who = AccountSql(name);
  bool exists = false;
  std::string error;
  if (!AccountExists(db, name, &exists, &error)) return fail(error);
  if (exists && claimed && !ours) {
    if (!AccountProvenOurs(db, made, &ours, &error)) return fail(error);
    if (ours && !record(RecordStep::kDone, name)) return false;
  }
  if (exists && claimed && !ours) {
    // The claim goes: the account is left to whoever made it.
    if (!record(RecordStep::kNone, name)) return false;
    return fail(Compose(context.code_page, kReasonAccountNotProvenOurs, {who}));
  }
  if (exists && !ours) {
    return fail(Compose(context.code_page, kReasonAccountNotOurs, {who}));
  }

  std::string password, hash, proof;
  try {
    password = NewAccountPassword(context.env);
    hash = NativePasswordHash(password);
    if (!exists) proof = NewAccountProof(context.env, hash);
  } catch (const Error& e) {
    return fail(e.what());
  }
  const std::string identified = " IDENTIFIED WITH mysql_native_password AS " + QuoteString(hash);
  bool created = false;
  if (exists) {
    // Made by an earlier run of the domain: its password is unknown (the
    // site's file is rewritten from the template's), so it gets a new one.
    if (!db.Execute("ALTER USER " + who + identified)) {
      return fail("ALTER USER " + who + " IDENTIFIED WITH mysql_native_password AS <hash>: " +
                  ServerText(db, hash));
    }
    log->Detail(Compose(context.code_page, kReasonAccountNewPassword, {names.Domain, who}));
  } else {
    if (!record(RecordStep::kStarted, name, proof)) return false;
    // Without IF NOT EXISTS: an account of the name made meanwhile makes it
    // fail, and is then nobody's but its maker's.
    if (!db.Execute("CREATE USER " + who + identified)) {
      const std::string reason = ServerText(db, hash);
      record(RecordStep::kNone, name);
      return fail("CREATE USER " + who + " IDENTIFIED WITH mysql_native_password AS <hash>: " +
                  reason);
    }
    created = true;
    if (!record(RecordStep::kDone, name)) {
      // Not recorded as ours: not left behind either.
      bool dropped = false;
      std::string drop_error;
      if (DropAccount(db, name, &dropped, &drop_error)) record(RecordStep::kNone, name);
      return false;
    }
  }
  const std::string grant =
      "GRANT ALL PRIVILEGES ON " + GrantDatabase(names.DbName) + ".* TO " + who;
  if (!db.Execute(grant)) {
    std::string reason = grant + ": " + ServerText(db, hash);
    if (created) {
      // An account without its grant is of no use to the site: taken back.
      bool dropped = false;
      std::string drop_error;
      if (DropAccount(db, name, &dropped, &drop_error)) {
        record(RecordStep::kNone, name);
      } else {
        reason = Compose(context.code_page, kReasonAccountNotDropped, {reason, drop_error});
      }
    }
    return fail(reason);
  }
  account->name = name;
  account->password = std::move(password);
  return true;
}

}  // namespace dornis
