// The MySQL client wrapper against the private test server
// (bash scripts/test-mariadb.sh start).
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "tests/mysql_server.h"

namespace dornis {
namespace {

// Counts a connection's events and what the connection said at each.
struct EventLog {
  int connects = 0;
  int disconnects = 0;
  std::vector<bool> connected_at_event;

  void Attach(IMySQL& db) {
    IMySQL* expected = &db;
    db.SetOnConnect([this, expected](IMySQL& sender) {
      EXPECT_EQ(&sender, expected);
      ++connects;
      connected_at_event.push_back(sender.Connected());
    });
    db.SetOnDisconnect([this, expected](IMySQL& sender) {
      EXPECT_EQ(&sender, expected);
      ++disconnects;
      connected_at_event.push_back(sender.Connected());
    });
  }
};

// A scratch database (and a second one) made as root for each test and
// dropped after it; names carry the process id, as other tests share the
// server.
class MySQLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    scratch_ = "dornis_mysql_test_" + std::to_string(::getpid());
    other_ = scratch_ + "_b";
    admin_ = TMySQL::Create();
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    for (const std::string& name : {scratch_, other_}) {
      Admin("DROP DATABASE IF EXISTS " + name);
      Admin("CREATE DATABASE " + name);
    }
    Admin("CREATE TABLE " + scratch_ +
          ".t (id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20))");
    Admin("INSERT INTO " + scratch_ +
          ".t VALUES (1, 'one', NULL), (2, 'two', 'b'), (3, 'three', 'c')");
  }

  void TearDown() override {
    if (!admin_ || !admin_->Connected()) return;
    for (const std::string& name : {scratch_, other_})
      Admin("DROP DATABASE IF EXISTS " + name);
  }

  void Admin(const std::string& sql) {
    EXPECT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  // The test user on localhost, in the scratch database unless told; not
  // opened.
  std::shared_ptr<IMySQL> NewConnection(bool with_database = true) {
    std::shared_ptr<IMySQL> db = TMySQL::Create();
    server_.ConfigureTestUser(*db);
    if (with_database) db->SetDatabase(scratch_);
    return db;
  }

  std::shared_ptr<IMySQL> OpenConnection() {
    std::shared_ptr<IMySQL> db = NewConnection();
    EXPECT_TRUE(db->Open()) << db->Error();
    return db;
  }

  // The first value of the first row of `sql` on `db`.
  static std::string ValueOf(IMySQL& db, const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = db.Query(sql);
    if (!q) return "<no result: " + db.Error() + ">";
    if (!q->Next()) return "<no row>";
    return q->Value(0);
  }

  test::MySQLServer server_;
  std::string scratch_;
  std::string other_;
  std::shared_ptr<IMySQL> admin_;
};

TEST_F(MySQLTest, OpenReportsTheServersAnswer) {
  struct Case {
    const char* name;
    const char* host;
    bool right_password;
    int32_t errno_;
    const char* sqlstate;
  };
  const Case cases[] = {
      {"socket, right password", "localhost", true, 0, "00000"},
      {"tcp, right password", "127.0.0.1", true, 0, "00000"},
      {"socket, wrong password", "localhost", false, 1045, "28000"},
      {"tcp, wrong password", "127.0.0.1", false, 1045, "28000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog events;  // outlives db, whose destruction may call it
    std::shared_ptr<IMySQL> db = NewConnection();
    events.Attach(*db);
    db->SetHost(c.host);
    if (!c.right_password) db->SetPassword(server_.test_password + "x");

    EXPECT_EQ(db->Open(), c.right_password);
    EXPECT_EQ(db->Connected(), c.right_password);
    EXPECT_EQ(db->ConnectCount(), c.right_password ? 1 : 0);
    EXPECT_EQ(events.connects, c.right_password ? 1 : 0);
    // A failed attempt keeps its handle, so the error can be read from it.
    EXPECT_NE(db->Handle(), nullptr);
    EXPECT_EQ(db->ErrNo(), c.errno_) << db->Error();
    EXPECT_EQ(db->SQLState(), c.sqlstate);
    if (!c.right_password) {
      EXPECT_NE(db->Error().find("Access denied"), std::string::npos)
          << db->Error();
      // The next attempt starts afresh.
      db->SetPassword(server_.test_password);
      EXPECT_TRUE(db->Open()) << db->Error();
      EXPECT_EQ(db->ErrNo(), 0);
      EXPECT_EQ(events.connects, 1);
    }
  }
}

TEST_F(MySQLTest, OpenAndCloseNest) {
  EventLog events;
  std::shared_ptr<IMySQL> db = NewConnection();
  events.Attach(*db);

  ASSERT_TRUE(db->Open()) << db->Error();
  st_mysql* first_handle = db->Handle();
  db->SetConnected(true);
  EXPECT_EQ(db->ConnectCount(), 2);
  EXPECT_EQ(db->Handle(), first_handle);  // no second connection

  db->Close();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->ConnectCount(), 1);
  EXPECT_EQ(events.connects, 1);
  EXPECT_EQ(events.disconnects, 0);
  EXPECT_TRUE(db->Execute("DO 1")) << db->Error();

  db->SetConnected(false);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->ConnectCount(), 0);
  EXPECT_EQ(events.disconnects, 1);
  EXPECT_EQ(db->Handle(), nullptr);

  // Closing while closed does nothing; the count never goes below 0.
  db->Close();
  db->Close();
  EXPECT_EQ(db->ConnectCount(), 0);
  EXPECT_EQ(events.disconnects, 1);
  ASSERT_TRUE(db->Open()) << db->Error();
  EXPECT_EQ(db->ConnectCount(), 1);
  EXPECT_EQ(events.connects, 2);

  // Each handler saw the state it announces.
  EXPECT_EQ(events.connected_at_event, (std::vector<bool>{true, false, true}));
}

TEST_F(MySQLTest, SettingsAreIgnoredWhileConnected) {
  struct Case {
    const char* name;
    std::function<void(IMySQL&)> set;
    std::function<std::string(IMySQL&)> get;
  };
  const Case cases[] = {
      {"host", [](IMySQL& db) { db.SetHost("no-such-host.invalid"); },
       [](IMySQL& db) { return db.Host(); }},
      {"port", [](IMySQL& db) { db.SetPort(1); },
       [](IMySQL& db) { return std::to_string(db.Port()); }},
      {"user", [](IMySQL& db) { db.SetUser("no_such_user"); },
       [](IMySQL& db) { return db.User(); }},
      {"password", [](IMySQL& db) { db.SetPassword("wrong"); },
       [](IMySQL& db) { return db.Password(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<IMySQL> db = NewConnection();
    db->SetHost("127.0.0.1");  // over TCP, so that the port counts
    ASSERT_TRUE(db->Open()) << db->Error();
    const std::string before = c.get(*db);
    c.set(*db);
    EXPECT_EQ(c.get(*db), before);
    // The old setting is still the one used.
    db->Close();
    EXPECT_TRUE(db->Open()) << db->Error();
    db->Close();
    // Once closed the setting takes, and this one cannot connect.
    c.set(*db);
    EXPECT_NE(c.get(*db), before);
    EXPECT_FALSE(db->Open());
  }
}

TEST_F(MySQLTest, SetDatabase) {
  enum Name { kScratch, kOther, kMissing, kEmpty, kSystem };
  auto name = [this](Name n) -> std::string {
    switch (n) {
      case kScratch: return scratch_;
      case kOther: return other_;
      case kMissing: return scratch_ + "_missing";
      case kEmpty: return "";
      case kSystem: return "mysql";
    }
    return "";
  };
  struct Case {
    const char* label;
    bool connected;
    const char* before;  // statement run first
    Name value;
    Name setting;        // Database() afterwards
    Name server;         // the server's DATABASE() afterwards
    int32_t errno_;
  };
  const Case cases[] = {
      // The same name sends nothing: the server stays where USE put it.
      {"same name", true, "USE mysql", kScratch, kScratch, kSystem, 0},
      {"another name", true, "DO 1", kOther, kOther, kOther, 0},
      {"refused name", true, "DO 1", kMissing, kScratch, kScratch, 1049},
      {"empty sends nothing", true, "DO 1", kEmpty, kEmpty, kScratch, 0},
      {"closed: used at connect", false, "", kOther, kOther, kOther, 0},
      {"closed: empty", false, "", kEmpty, kEmpty, kEmpty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::shared_ptr<IMySQL> db = NewConnection();
    if (c.connected) {
      ASSERT_TRUE(db->Open()) << db->Error();
      ASSERT_TRUE(db->Execute(c.before)) << db->Error();
    }
    db->SetDatabase(name(c.value));
    EXPECT_EQ(db->Database(), name(c.setting));
    if (c.connected) {
      EXPECT_EQ(db->ErrNo(), c.errno_) << db->Error();
    } else {
      ASSERT_TRUE(db->Open()) << db->Error();
    }
    // No database reads as NULL, that is empty.
    EXPECT_EQ(ValueOf(*db, "SELECT DATABASE()"), name(c.server));
  }
}

TEST_F(MySQLTest, PortZeroMeans3306) {
  // HOST of one's own process entry: "host:port" over TCP, bare over the
  // socket.
  const std::string own_host =
      "SELECT HOST FROM information_schema.PROCESSLIST "
      "WHERE ID = CONNECTION_ID()";
  struct Case {
    const char* host;
    bool tcp;
  };
#ifdef _WIN32
  const bool localhost_tcp = true;  // the Windows client has no socket
  const bool kForwarded = true;
#else
  const bool localhost_tcp = false;
  const bool kForwarded = false;
#endif
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"localhost", localhost_tcp}}) {
    SCOPED_TRACE(c.host);
    std::shared_ptr<IMySQL> db = NewConnection();
    db->SetHost(c.host);
    db->SetPort(0);
    // Over TCP the connection goes to port 3306, where the tests' server
    // is only when it was given that port.
    const bool reached = !c.tcp || server_.port == 3306;
    ASSERT_EQ(db->Open(), reached) << db->Error();
    EXPECT_EQ(db->Port(), 3306);
    // Under wine the tests' 3306 is a forward to the server's socket, where
    // every connection looks local.
    if (!reached || kForwarded) continue;
    std::string host = ValueOf(*db, own_host);
    EXPECT_EQ(host.find(':') != std::string::npos, c.tcp) << host;
  }
}

TEST_F(MySQLTest, ExecuteNeedsAConnection) {
  std::shared_ptr<IMySQL> db = NewConnection();
  EXPECT_FALSE(db->Execute("DO 1"));
  EXPECT_EQ(db->AffectedRows(), 0);
  ASSERT_TRUE(db->Open()) << db->Error();
  EXPECT_TRUE(db->Execute("DO 1")) << db->Error();
  db->Close();
  EXPECT_FALSE(db->Execute("DO 1"));
  EXPECT_EQ(db->Query("SELECT 1"), nullptr);
}

TEST_F(MySQLTest, ExecuteReportsARefusedStatement) {
  std::shared_ptr<IMySQL> db = OpenConnection();
  EXPECT_FALSE(db->Execute("SELEKT 1"));
  EXPECT_EQ(db->ErrNo(), 1064) << db->Error();
  EXPECT_EQ(db->SQLState(), "42000");
  EXPECT_TRUE(db->Execute("DO 1")) << db->Error();
}

// Statements that return rows leave the connection fit for the next one.
TEST_F(MySQLTest, ExecuteReadsAwayReturnedRows) {
  Admin("CREATE PROCEDURE " + scratch_ +
        ".two_sets() BEGIN SELECT id FROM t; SELECT name FROM t; END");
  const char* statements[] = {
      "SELECT 1",
      "SELECT * FROM t ORDER BY id",
      "SELECT * FROM t WHERE id < 0",
      "SHOW TABLES",
      "CALL two_sets()",
  };
  std::shared_ptr<IMySQL> db = OpenConnection();
  int next_id = 10;
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(db->Execute(sql)) << db->Error();
    std::string insert = "INSERT INTO t (id, name) VALUES (" +
                         std::to_string(next_id++) + ", 'new')";
    EXPECT_TRUE(db->Execute(insert)) << db->Error();
    EXPECT_EQ(db->AffectedRows(), 1);
  }
  EXPECT_EQ(ValueOf(*db, "SELECT COUNT(*) FROM t WHERE name = 'new'"), "5");
}

TEST_F(MySQLTest, QueryKeepsTheFirstResultOfACallAndDropsTheRest) {
  Admin("CREATE PROCEDURE " + scratch_ +
        ".two_sets() BEGIN SELECT id FROM t ORDER BY id; SELECT name FROM t; END");
  std::shared_ptr<IMySQL> db = OpenConnection();
  std::shared_ptr<IMySQLQuery> q = db->Query("CALL two_sets()");
  ASSERT_NE(q, nullptr) << db->Error();
  EXPECT_EQ(q->FieldName(0), "id");
  ASSERT_TRUE(q->Next(-1));
  EXPECT_EQ(q->Value(0), "1");
  EXPECT_TRUE(db->Execute("DO 1")) << db->Error();
}

TEST_F(MySQLTest, ExecuteFailsWhenALaterResultFails) {
  Admin("CREATE PROCEDURE " + scratch_ +
        ".fails_late() BEGIN SELECT id FROM t; SELECT * FROM no_such_table; END");
  std::shared_ptr<IMySQL> db = OpenConnection();
  EXPECT_FALSE(db->Execute("CALL fails_late()"));
  EXPECT_EQ(db->ErrNo(), 1146) << db->Error();
  EXPECT_TRUE(db->Execute("DO 1")) << db->Error();
}

TEST_F(MySQLTest, AffectedRows) {
  std::shared_ptr<IMySQL> db = OpenConnection();
  struct Case {
    const char* sql;
    int32_t rows;
  };
  const Case cases[] = {
      {"INSERT INTO t (id) VALUES (4), (5), (6)", 3},
      {"UPDATE t SET note = 'x' WHERE id > 2", 4},
      {"UPDATE t SET note = 'x' WHERE id > 2", 0},  // nothing changes
      {"DELETE FROM t WHERE id < 0", 0},
      // The library's "error" count, all bits set, cut to 32 bits.
      {"SELEKT", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    db->Execute(c.sql);
    EXPECT_EQ(db->AffectedRows(), c.rows) << db->Error();
  }
}

TEST_F(MySQLTest, QueryGivesNoCursorWithoutRows) {
  std::shared_ptr<IMySQL> db = OpenConnection();
  EXPECT_EQ(db->Query("SELEKT 1"), nullptr);
  EXPECT_EQ(db->ErrNo(), 1064);
  EXPECT_EQ(db->Query("INSERT INTO t (id) VALUES (7)"), nullptr);
  EXPECT_EQ(db->ErrNo(), 0);
  EXPECT_EQ(ValueOf(*db, "SELECT COUNT(*) FROM t"), "4");
}

TEST_F(MySQLTest, CursorMoves) {
  enum Op { kNext, kSeek };
  struct Step {
    Op op;
    int32_t index;
    bool found;       // Next's result
    int32_t rec_no;   // RecNo() afterwards
    const char* id;   // Value(0) afterwards
  };
  struct Case {
    const char* name;
    const char* where;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"forward", "", {
          {kNext, -1, true, 0, "1"},
          {kNext, -1, true, 1, "2"},
          {kNext, -1, true, 2, "3"},
          {kNext, -1, false, -1, ""},
          {kNext, -1, false, -1, ""}}},
      {"jumps", "", {
          {kNext, 5, true, 2, "3"},  // clamped to the last row
          {kNext, 0, true, 0, "1"},
          {kNext, -1, true, 1, "2"},
          {kNext, 1, true, 1, "2"},
          {kNext, -7, true, 2, "3"}}},  // a negative index only steps
      // Seek places the cursor before a row; the step after it makes that
      // row current, and RecNo names it.
      {"seeks", "", {
          {kSeek, 1, false, -1, ""},
          {kNext, -1, true, 1, "2"},
          {kSeek, -4, false, -1, ""},
          {kNext, -1, true, 0, "1"},
          {kSeek, 9, false, -1, ""},
          {kNext, -1, true, 2, "3"},
          {kNext, -1, false, -1, ""}}},
      {"empty", "WHERE id < 0", {
          {kSeek, 0, false, -1, ""},
          {kNext, -1, false, -1, ""},
          {kNext, 3, false, -1, ""},
          {kNext, 0, false, -1, ""}}},
  };
  std::shared_ptr<IMySQL> db = OpenConnection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<IMySQLQuery> q =
        db->Query(std::string("SELECT id FROM t ") + c.where + " ORDER BY id");
    ASSERT_NE(q, nullptr) << db->Error();
    EXPECT_EQ(q->RecNo(), -1);
    EXPECT_EQ(q->Value(0), "");
    EXPECT_EQ(q->RecordCount(), c.where[0] ? 0 : 3);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (s.op == kNext) {
        EXPECT_EQ(q->Next(s.index), s.found);
      } else {
        q->Seek(s.index);
      }
      EXPECT_EQ(q->RecNo(), s.rec_no);
      EXPECT_EQ(q->Value(0), s.id);
    }
  }
}

TEST_F(MySQLTest, CursorColumns) {
  std::shared_ptr<IMySQL> db = OpenConnection();
  std::shared_ptr<IMySQLQuery> q =
      db->Query("SELECT id, name, note, 1 AS name FROM t ORDER BY id");
  ASSERT_NE(q, nullptr) << db->Error();
  EXPECT_EQ(q->Connection(), db);
  EXPECT_EQ(q->FieldCount(), 4);
  EXPECT_EQ(q->FieldName(0), "id");
  EXPECT_EQ(q->FieldName(2), "note");
  EXPECT_NE(q->Field(0), nullptr);
  EXPECT_NE(q->Field(3), q->Field(0));
  EXPECT_EQ(q->Field(-1), nullptr);
  EXPECT_EQ(q->Field(4), nullptr);

  struct Case {
    const char* name;
    int32_t index;
    const char* value;  // FieldByName on row 0
  };
  const Case cases[] = {
      {"id", 0, "1"},
      {"ID", -1, ""},     // exact and case-sensitive
      {"name", 1, "one"}, // the first of two columns so named
      {"nam", -1, ""},
      {"note", 2, ""},    // NULL
      {"", -1, ""},
  };
  ASSERT_TRUE(q->Next());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(q->FieldIndex(c.name), c.index);
    EXPECT_EQ(q->FieldByName(c.name), c.value);
  }
}

TEST_F(MySQLTest, CursorValues) {
  struct Case {
    const char* expression;
    std::string value;
  };
  const Case cases[] = {
      {"'abc'", "abc"},
      {"NULL", ""},
      {"''", ""},
      {"X'610062'", "a"},  // cut before the zero byte
      {"X'C4E3BAC3'", "\xC4\xE3\xBA\xC3"},  // 8-bit bytes come back as sent
      {"12345678901", "12345678901"},
      {"1.5", "1.5"},
  };
  std::shared_ptr<IMySQL> db = OpenConnection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::shared_ptr<IMySQLQuery> q =
        db->Query(std::string("SELECT ") + c.expression + " AS v");
    ASSERT_NE(q, nullptr) << db->Error();
    ASSERT_TRUE(q->Next());
    EXPECT_EQ(q->Value(0), c.value);
    EXPECT_EQ(q->FieldByName("v"), c.value);
  }
}

TEST_F(MySQLTest, CursorKeepsItsConnection) {
  EventLog events;
  std::shared_ptr<IMySQL> db = OpenConnection();
  events.Attach(*db);
  std::weak_ptr<IMySQL> weak = db;
  std::shared_ptr<IMySQLQuery> q = db->Query("SELECT name FROM t ORDER BY id");
  ASSERT_NE(q, nullptr) << db->Error();

  db.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(q->Connection()->Connected());
  EXPECT_TRUE(q->Connection()->Execute("INSERT INTO t (id) VALUES (8)"))
      << q->Connection()->Error();
  ASSERT_TRUE(q->Next(1));
  EXPECT_EQ(q->Value(0), "two");
  EXPECT_EQ(events.disconnects, 0);

  // The last reference goes with the cursor; its destruction closes once.
  q.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(events.disconnects, 1);
}

TEST_F(MySQLTest, CursorOutlivesClose) {
  // The rows are fetched in full, so the cursor does not need the handle.
  std::shared_ptr<IMySQL> db = OpenConnection();
  std::shared_ptr<IMySQLQuery> q = db->Query("SELECT name FROM t ORDER BY id");
  ASSERT_NE(q, nullptr) << db->Error();
  db->Close();
  EXPECT_EQ(db->Handle(), nullptr);
  ASSERT_TRUE(q->Next(2));
  EXPECT_EQ(q->Value(0), "three");
}

TEST_F(MySQLTest, DestructionClosesOnce) {
  struct Case {
    int opens;
    int disconnects;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 0}}) {
    SCOPED_TRACE(c.opens);
    EventLog events;
    std::shared_ptr<IMySQL> db = NewConnection();
    for (int i = 0; i < c.opens; ++i) ASSERT_TRUE(db->Open()) << db->Error();
    events.Attach(*db);
    db.reset();
    EXPECT_EQ(events.disconnects, c.disconnects);
    EXPECT_EQ(events.connects, 0);
  }
}

// Names and values quoted for SQL come back from the server as they went
// in.
TEST_F(MySQLTest, QuotedTextRoundTrips) {
  std::shared_ptr<IMySQL> db = OpenConnection();
  const std::string text = "it's a \\ 'test'\n\"`";
  const std::string name = "we`ird 'name\\";
  for (const char* mode : {"''", "'ANSI_QUOTES'"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(db->Execute(std::string("SET SESSION sql_mode = ") + mode)) << db->Error();
    EXPECT_EQ(ValueOf(*db, "SELECT " + QuoteString(text)), text);
    EXPECT_EQ(ValueOf(*db, "SELECT HEX(" + HexLiteral(std::string("\0\xFF" "a", 3)) + ")"),
              "00FF61");
    ASSERT_TRUE(db->Execute("CREATE TABLE " + QuoteIdentifier(name) + " (v INT)")) << db->Error();
    EXPECT_EQ(ValueOf(*db, "SELECT TABLE_NAME FROM information_schema.TABLES"
                           " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME <> 't'"),
              name);
    ASSERT_TRUE(db->Execute("DROP TABLE " + QuoteIdentifier(name))) << db->Error();
  }
}

// A definition moved to another database: references to the old one, quoted
// or not, become the new one's; everything else stays.
TEST(SqlTextTest, SchemaReferencesMoveToTheNewDatabase) {
  struct Case {
    const char* from;
    const char* sql;
    const char* moved;
  } cases[] = {
      {"tpl", "select `tpl`.`t`.`a` AS `a` from `tpl`.`t`",
       "select `new-db`.`t`.`a` AS `a` from `new-db`.`t`"},
      {"tpl", "SELECT COUNT(*) FROM tpl.post", "SELECT COUNT(*) FROM `new-db`.post"},
      {"tpl", "DELETE FROM tpl\n  . audit", "DELETE FROM `new-db`\n  . audit"},
      {"a`b", "SELECT * FROM `a``b`.t, a.t", "SELECT * FROM `new-db`.t, a.t"},
      // Not a database: strings, comments, longer names, a table or column
      // named like it, a name without a dot after it.
      {"tpl", "SELECT 'tpl.x', \"tpl.y\", 'it''s tpl.z', 'a\\'tpl.w' FROM t",
       "SELECT 'tpl.x', \"tpl.y\", 'it''s tpl.z', 'a\\'tpl.w' FROM t"},
      {"tpl", "-- tpl.x\nSELECT 1 /* tpl.y */ # tpl.z", "-- tpl.x\nSELECT 1 /* tpl.y */ # tpl.z"},
      {"tpl", "SELECT tplx.a, xtpl.b, x.tpl.c, x.`tpl`.d, tpl FROM tpl",
       "SELECT tplx.a, xtpl.b, x.tpl.c, x.`tpl`.d, tpl FROM tpl"},
      // A versioned comment is SQL.
      {"tpl", "/*!50001 SELECT tpl.a */", "/*!50001 SELECT `new-db`.a */"},
      {"\xE6\xB5\x8B", "SELECT \xE6\xB5\x8B.t.c FROM \xE6\xB5\x8Bx.t",
       "SELECT `new-db`.t.c FROM \xE6\xB5\x8Bx.t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceSchemaReferences(c.sql, c.from, "new-db"), c.moved) << c.sql;
  }
}

}  // namespace
}  // namespace dornis
