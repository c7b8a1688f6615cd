// MySQL client wrapper: a connection (IMySQL / TMySQL) with a nesting open
// count, and a cursor (IMySQLQuery / TMySQLQuery) over a fully fetched result.
// Both are shared objects used through std::shared_ptr; a cursor keeps its
// connection alive.  Text is 8-bit, passed to and from the client library as
// is.  One thread uses an object.
#ifndef DORNIS_MYSQL_MYSQLCLASSES_H_
#define DORNIS_MYSQL_MYSQLCLASSES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The client library's handle types, kept opaque here.
struct st_mysql;
struct st_mysql_field;
struct st_mysql_res;

namespace dornis {

class IMySQL;
class IMySQLQuery;

// Called with the connection whose state changed.  Assigned when non-empty.
using MySQLEvent = std::function<void(IMySQL&)>;

class IMySQL {
 public:
  virtual ~IMySQL() = default;

  // True while ConnectCount() > 0.
  virtual bool Connected() const = 0;
  // Opens not yet matched by a Close; never below 0.
  virtual int32_t ConnectCount() const = 0;
  // The client library's handle of the open connection, or of the last failed
  // connect attempt; null before the first Open and after the count returns
  // to 0.  Owned by this object: do not close it.
  virtual st_mysql* Handle() const = 0;

  virtual std::string Database() const = 0;
  virtual std::string Host() const = 0;
  virtual std::string Password() const = 0;
  virtual int32_t Port() const = 0;
  virtual std::string User() const = 0;

  // Rows touched by the last statement, cut to 32 bits; 0 when not connected.
  virtual int32_t AffectedRows() const = 0;

  virtual const MySQLEvent& OnConnect() const = 0;
  virtual const MySQLEvent& OnDisconnect() const = 0;

  // true: Open; false: Close.  Connecting happens only when the count is 0;
  // otherwise the call only counts.
  virtual void SetConnected(bool value) = 0;
  // The settings below take effect at the next connect; while connected they
  // are ignored.  A port of 0 means 3306.  Host "localhost" goes through the
  // client library's default Unix socket.
  virtual void SetPort(int32_t value) = 0;
  virtual void SetHost(const std::string& value) = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual void SetUser(const std::string& value) = 0;
  // The same name: nothing.  Empty: the setting is cleared and the server
  // keeps its current database.  Otherwise, when connected, the server is
  // asked to change database and the setting changes only if it agrees.
  virtual void SetDatabase(const std::string& value) = 0;
  // Replace the handler called when the count goes from 0 to 1.
  virtual void SetOnConnect(MySQLEvent handler) = 0;
  // Replace the handler called when the count returns to 0.
  virtual void SetOnDisconnect(MySQLEvent handler) = 0;

  // SetConnected(true), then Connected().  A failed connect raises nothing:
  // ErrNo/Error/SQLState say why.
  virtual bool Open() = 0;
  // SetConnected(false).
  virtual void Close() = 0;
  // Runs a statement; true when the server accepted it.  Rows it returns are
  // read and discarded.  False when not connected.
  virtual bool Execute(const std::string& sql) = 0;
  // Runs a statement and returns a cursor over its rows; null when not
  // connected, when the statement fails or when it returns no result set.
  virtual std::shared_ptr<IMySQLQuery> Query(const std::string& sql) = 0;

  // The character set the connection declared to the server (the client
  // library's name, "utf8mb4" say): statements must be text of it. Empty
  // when not connected.
  virtual std::string CharacterSet() const = 0;

  // The client library's error state of Handle(): number, message and
  // five-character SQL state (0, "" and "00000" when there is no handle).
  virtual int32_t ErrNo() const = 0;
  virtual std::string Error() const = 0;
  virtual std::string SQLState() const = 0;
};

class IMySQLQuery {
 public:
  virtual ~IMySQLQuery() = default;

  // The connection that ran the query; kept alive by the cursor.
  virtual std::shared_ptr<IMySQL> Connection() const = 0;
  virtual int32_t FieldCount() const = 0;
  // Index of the current row; -1 when there is no current row.
  virtual int32_t RecNo() const = 0;
  virtual int32_t RecordCount() const = 0;
  // Name of column `index`; empty outside 0 to FieldCount() - 1.
  virtual std::string FieldName(int32_t index) const = 0;
  // Descriptor of column `index`, owned by the cursor; null outside
  // 0 to FieldCount() - 1.
  virtual const st_mysql_field* Field(int32_t index) const = 0;
  // First column whose name equals `name` exactly (case-sensitive); -1 when
  // none.
  virtual int32_t FieldIndex(const std::string& name) const = 0;
  // Value of column `index` in the current row, up to its first zero byte.
  // Empty for NULL, with no current row, and outside 0 to FieldCount() - 1.
  virtual std::string Value(int32_t index) const = 0;
  // Value(FieldIndex(name)); empty when there is no such column.
  virtual std::string FieldByName(const std::string& name) const = 0;
  // index < 0: step to the following row.  index >= 0: make row `index`
  // current (clamped to the last row).  False when there is no such row.
  virtual bool Next(int32_t index = -1) = 0;
  // Position before row `index` (clamped to 0 .. RecordCount() - 1); no
  // current row afterwards.
  virtual void Seek(int32_t index) = 0;
};

// Frees one client library handle; the sole owners below use these.
struct MySQLHandleCloser {
  void operator()(st_mysql* handle) const;
};
struct MySQLResultFreer {
  void operator()(st_mysql_res* result) const;
};
using MySQLHandlePtr = std::unique_ptr<st_mysql, MySQLHandleCloser>;
using MySQLResultPtr = std::unique_ptr<st_mysql_res, MySQLResultFreer>;

class TMySQL : public IMySQL, public std::enable_shared_from_this<TMySQL> {
 public:
  // A closed connection to "localhost", port 3306, with empty user, password
  // and database.
  static std::shared_ptr<IMySQL> Create();

  // One Close step: the count drops by one.  The handle belongs to this
  // object, so it is freed here even when the count stays above 0; the count
  // only decides whether OnDisconnect is called.
  ~TMySQL() override;

  TMySQL(const TMySQL&) = delete;
  TMySQL& operator=(const TMySQL&) = delete;

  bool Connected() const override;
  int32_t ConnectCount() const override;
  st_mysql* Handle() const override;
  std::string Database() const override;
  std::string Host() const override;
  std::string Password() const override;
  int32_t Port() const override;
  std::string User() const override;
  int32_t AffectedRows() const override;
  const MySQLEvent& OnConnect() const override;
  const MySQLEvent& OnDisconnect() const override;
  void SetConnected(bool value) override;
  void SetPort(int32_t value) override;
  void SetHost(const std::string& value) override;
  void SetPassword(const std::string& value) override;
  void SetDatabase(const std::string& value) override;
  void SetUser(const std::string& value) override;
  void SetOnConnect(MySQLEvent handler) override;
  void SetOnDisconnect(MySQLEvent handler) override;
  // Open, Close and Execute may be overridden by a subclass.
  bool Open() override;
  void Close() override;
  bool Execute(const std::string& sql) override;
  std::shared_ptr<IMySQLQuery> Query(const std::string& sql) override;
  std::string CharacterSet() const override;
  int32_t ErrNo() const override;
  std::string Error() const override;
  std::string SQLState() const override;

 protected:
  // Use Create: a cursor needs the object to be held by a shared_ptr.
  TMySQL() = default;

 private:
  bool Connect();
  void CountDown();

  int32_t connect_count_ = 0;
  MySQLHandlePtr handle_;
  int32_t port_ = 3306;
  std::string password_;
  std::string database_;
  std::string host_ = "localhost";
  std::string user_;
  MySQLEvent on_connect_;
  MySQLEvent on_disconnect_;
};

// Made by IMySQL::Query only.
class TMySQLQuery final : public IMySQLQuery {
 public:
  // `result` must come from mysql_store_result on `connection`.
  TMySQLQuery(std::shared_ptr<IMySQL> connection, MySQLResultPtr result);
  TMySQLQuery(const TMySQLQuery&) = delete;
  TMySQLQuery& operator=(const TMySQLQuery&) = delete;

  std::shared_ptr<IMySQL> Connection() const override;
  int32_t FieldCount() const override;
  int32_t RecNo() const override;
  int32_t RecordCount() const override;
  std::string FieldName(int32_t index) const override;
  const st_mysql_field* Field(int32_t index) const override;
  int32_t FieldIndex(const std::string& name) const override;
  std::string Value(int32_t index) const override;
  std::string FieldByName(const std::string& name) const override;
  bool Next(int32_t index = -1) override;
  void Seek(int32_t index) override;

 private:
  int32_t rec_no_ = -1;
  int32_t record_count_;
  int32_t field_count_;
  // Declared before the result so that the result is freed first and the
  // connection let go after it.
  std::shared_ptr<IMySQL> connection_;
  char** row_ = nullptr;  // the current row, owned by result_
  MySQLResultPtr result_;
  const st_mysql_field* fields_;  // owned by result_
};

}  // namespace dornis

#endif  // DORNIS_MYSQL_MYSQLCLASSES_H_
