#include "mysql/MySQLClasses.h"

#include <mysql.h>

#include <utility>

namespace dornis {

namespace {

// The client library is set up once, before the first mysql_init, and stays
// set up until the process ends.
bool ClientLibraryReady() {
  static const bool ready = mysql_library_init(0, nullptr, nullptr) == 0;
  return ready;
}

}  // namespace

void MySQLHandleCloser::operator()(st_mysql* handle) const {
  mysql_close(handle);
}

void MySQLResultFreer::operator()(st_mysql_res* result) const {
  mysql_free_result(result);
}

// ---------------------------------------------------------------------------
// TMySQL

std::shared_ptr<IMySQL> TMySQL::Create() {
  return std::shared_ptr<TMySQL>(new TMySQL());
}

TMySQL::~TMySQL() {
  // A subclass's Close is gone by now, so this is the count step of our own.
  CountDown();
}

bool TMySQL::Connected() const { return connect_count_ > 0; }
int32_t TMySQL::ConnectCount() const { return connect_count_; }
st_mysql* TMySQL::Handle() const { return handle_.get(); }
std::string TMySQL::Database() const { return database_; }
std::string TMySQL::Host() const { return host_; }
std::string TMySQL::Password() const { return password_; }
int32_t TMySQL::Port() const { return port_; }
std::string TMySQL::User() const { return user_; }

int32_t TMySQL::AffectedRows() const {
  if (!Connected()) return 0;
  return static_cast<int32_t>(mysql_affected_rows(handle_.get()));
}

const MySQLEvent& TMySQL::OnConnect() const { return on_connect_; }
const MySQLEvent& TMySQL::OnDisconnect() const { return on_disconnect_; }

void TMySQL::SetConnected(bool value) {
  if (!value) {
    CountDown();
    return;
  }
  if (connect_count_ > 0 || Connect()) {
    ++connect_count_;
    if (connect_count_ == 1 && on_connect_) on_connect_(*this);
  }
}

// Makes a new handle and connects it.  The handle of an earlier failed
// attempt is freed here; a failed attempt's handle is kept so that ErrNo,
// Error and SQLState can describe the failure.
bool TMySQL::Connect() {
  if (port_ == 0) port_ = 3306;
  handle_.reset();
  if (!ClientLibraryReady()) return false;
  handle_.reset(mysql_init(nullptr));
  if (!handle_) return false;
  return mysql_real_connect(handle_.get(), host_.c_str(), user_.c_str(),
                            password_.c_str(), database_.c_str(),
                            static_cast<unsigned int>(port_), nullptr,
                            0) != nullptr;
}

void TMySQL::CountDown() {
  if (connect_count_ <= 0) return;
  --connect_count_;
  if (connect_count_ == 0) {
    handle_.reset();
    if (on_disconnect_) on_disconnect_(*this);
  }
}

void TMySQL::SetPort(int32_t value) {
  if (!Connected()) port_ = value;
}

void TMySQL::SetHost(const std::string& value) {
  if (!Connected()) host_ = value;
}

void TMySQL::SetPassword(const std::string& value) {
  if (!Connected()) password_ = value;
}

void TMySQL::SetUser(const std::string& value) {
  if (!Connected()) user_ = value;
}

void TMySQL::SetDatabase(const std::string& value) {
  if (value == database_) return;
  if (!value.empty() && Connected() &&
      mysql_select_db(handle_.get(), value.c_str()) != 0) {
    return;
  }
  database_ = value;
}

void TMySQL::SetOnConnect(MySQLEvent handler) {
  on_connect_ = std::move(handler);
}

void TMySQL::SetOnDisconnect(MySQLEvent handler) {
  on_disconnect_ = std::move(handler);
}

bool TMySQL::Open() {
  SetConnected(true);
  return Connected();
}

void TMySQL::Close() { SetConnected(false); }

bool TMySQL::Execute(const std::string& sql) {
  if (!Connected()) return false;
  st_mysql* handle = handle_.get();
  if (mysql_query(handle, sql.c_str()) != 0) return false;
  // Every result the statement produced must be read before the connection
  // takes another statement, or the library refuses it ("Commands out of
  // sync").  A CALL can produce several; an error in a later one means the
  // statement failed part way.  mysql_next_result is called only when more
  // are due, as it clears the affected-row count.
  for (;;) {
    MySQLResultPtr result(mysql_store_result(handle));
    if (!result && mysql_field_count(handle) != 0) return false;
    if (!mysql_more_results(handle)) return true;
    if (mysql_next_result(handle) > 0) return false;
  }
}

std::shared_ptr<IMySQLQuery> TMySQL::Query(const std::string& sql) {
  if (!Connected()) return nullptr;
  if (mysql_query(handle_.get(), sql.c_str()) != 0) return nullptr;
  MySQLResultPtr result(mysql_store_result(handle_.get()));
  if (!result) return nullptr;
  // The cursor keeps the first result; any further ones (a CALL gives
  // several) are read and dropped so the connection takes statements again.
  while (mysql_more_results(handle_.get()) &&
         mysql_next_result(handle_.get()) == 0) {
    MySQLResultPtr rest(mysql_store_result(handle_.get()));
  }
  return std::make_shared<TMySQLQuery>(shared_from_this(), std::move(result));
}

std::string TMySQL::CharacterSet() const {
  if (!Connected() || !handle_) return {};
  const char* name = mysql_character_set_name(handle_.get());
  return name != nullptr ? name : "";
}

int32_t TMySQL::ErrNo() const {
  return handle_ ? static_cast<int32_t>(mysql_errno(handle_.get())) : 0;
}

std::string TMySQL::Error() const {
  return handle_ ? mysql_error(handle_.get()) : "";
}

std::string TMySQL::SQLState() const {
  return handle_ ? mysql_sqlstate(handle_.get()) : "00000";
}

// ---------------------------------------------------------------------------
// TMySQLQuery

TMySQLQuery::TMySQLQuery(std::shared_ptr<IMySQL> connection,
                         MySQLResultPtr result)
    : connection_(std::move(connection)), result_(std::move(result)) {
  record_count_ = static_cast<int32_t>(mysql_num_rows(result_.get()));
  field_count_ = static_cast<int32_t>(mysql_num_fields(result_.get()));
  fields_ = mysql_fetch_fields(result_.get());
}

std::shared_ptr<IMySQL> TMySQLQuery::Connection() const { return connection_; }
int32_t TMySQLQuery::FieldCount() const { return field_count_; }
int32_t TMySQLQuery::RecNo() const { return row_ ? rec_no_ : -1; }
int32_t TMySQLQuery::RecordCount() const { return record_count_; }

std::string TMySQLQuery::FieldName(int32_t index) const {
  const st_mysql_field* field = Field(index);
  return field ? field->name : "";
}

const st_mysql_field* TMySQLQuery::Field(int32_t index) const {
  if (index < 0 || index >= field_count_) return nullptr;
  return &fields_[index];
}

int32_t TMySQLQuery::FieldIndex(const std::string& name) const {
  for (int32_t i = 0; i < field_count_; ++i) {
    if (name == fields_[i].name) return i;
  }
  return -1;
}

std::string TMySQLQuery::Value(int32_t index) const {
  if (!row_ || index < 0 || index >= field_count_ || !row_[index]) return "";
  // As a C string: a value with a zero byte ends before it.
  return row_[index];
}

std::string TMySQLQuery::FieldByName(const std::string& name) const {
  return Value(FieldIndex(name));
}

bool TMySQLQuery::Next(int32_t index) {
  if (index >= 0) Seek(index);
  row_ = mysql_fetch_row(result_.get());
  if (!row_) return false;
  ++rec_no_;
  return true;
}

void TMySQLQuery::Seek(int32_t index) {
  if (index < 0) index = 0;
  if (index >= record_count_) index = record_count_ - 1;
  // An empty result gives -1; seeking to 0 leaves no row to fetch just the
  // same, without handing the library a wrapped-around offset.
  mysql_data_seek(result_.get(), index < 0 ? 0 : static_cast<uint64_t>(index));
  // Positioned before row `index`: the next step makes it current and
  // counts it as such.
  rec_no_ = index - 1;
  row_ = nullptr;
}

}  // namespace dornis
