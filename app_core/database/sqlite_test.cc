// Tests of a thin typed layer over the SQLite C API: connections, prepared statements with bound
// values, result rows, transactions, and failures that carry SQLite's extended result codes.
#include "database/sqlite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace qzv::database {
namespace {

using ::testing::HasSubstr;

// Runs SQL through the connection layer on real SQLite databases and checks what comes back: typed
// values, row counts or the codes of a SqliteException. A test that needs a database opens its
// own, in memory except where a file with foreign bytes is wanted, so tests share no rows. SQL
// text goes to exec, execute, query or queryValue, or into a prepared statement that is bound,
// stepped and reset by hand. Transactions are then checked by which inserted numbers survive.
TEST(QuoteIdentifier, DoublesQuotesAndRefusesNul) {
  EXPECT_EQ(quoteIdentifier("songs"), "\"songs\"");
  EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
  // The quote after x is doubled, so the identifier runs on to the last quote and the DROP text is
  // part of the name.
  EXPECT_EQ(quoteIdentifier("x\"; DROP TABLE songs; --"), "\"x\"\"; DROP TABLE songs; --\"");
  // The explicit length 3 is needed: a view made from the plain literal would end at the NUL and
  // hold just a.
  EXPECT_THROW(quoteIdentifier(std::string_view("a\0b", 3)), std::invalid_argument);
  EXPECT_EQ(quoteText("it's"), "'it''s'");
}

TEST(QuoteIdentifier, HostileNameStaysOneIdentifier) {
  auto db = Connection::openInMemory();
  const std::string name = "t\"; DROP TABLE keep; --";
  db.exec("CREATE TABLE keep (x)");
  db.exec("CREATE TABLE " + quoteIdentifier(name) + " (x)");
  db.execute("INSERT INTO " + quoteIdentifier(name) + " (x) VALUES (?)", {SqlValue(1)});
  EXPECT_EQ(db.queryValue("SELECT count(*) FROM " + quoteIdentifier(name))->integer(), 1);
  EXPECT_EQ(db.queryValue("SELECT count(*) FROM sqlite_master WHERE name = 'keep'")->integer(), 1);
}

TEST(Statement, BindsAndReadsEveryValueKind) {
  auto db = Connection::openInMemory();
  // A column without a declared type converts nothing, so each value comes back in the kind it was
  // bound as.
  db.exec("CREATE TABLE t (v)");
  const std::vector<SqlValue> values = {
      SqlValue(),
      SqlValue(std::numeric_limits<std::int64_t>::min()),
      SqlValue(std::numeric_limits<std::int64_t>::max()),
      SqlValue(-0.0),
      SqlValue(0.05),
      SqlValue(std::string("na\xC3\xAFve \xF0\x9D\x84\x9E")),
      SqlValue(std::string("a\0b", 3)),
      SqlValue(std::string()),
      SqlValue(Blob{0, 255, 7}),
      SqlValue(Blob{}),
  };
  for (const auto& v : values) db.execute("INSERT INTO t (v) VALUES (?)", {v});
  auto rows = db.query("SELECT v FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(*rows[i].find("v"), values[i]) << i << ": " << values[i].toString();
  }
  // -0.0 keeps its sign bit through SQLite.
  EXPECT_TRUE(std::signbit(rows[3].find("v")->real()));
  // The empty text is a text, not NULL.
  EXPECT_TRUE(rows[7].find("v")->isText());

  auto nan = db.queryValue("SELECT ?", {SqlValue(std::nan(""))});
  // SQLite turns a bound NaN into NULL.
  EXPECT_TRUE(nan->isNull());
}

TEST(Statement, NamedParametersAndReuse) {
  auto db = Connection::openInMemory();
  auto st = db.prepare("SELECT :a + :b AS sum");
  EXPECT_EQ(st.parameterCount(), 2);
  for (int i = 0; i < 3; ++i) {
    // Indexes are looked up by name, and bind returns the statement so calls chain; the last pass
    // adds 2 and 10 and reads 12.
    st.bind(st.parameterIndex(":a"), std::int64_t{i}).bind(st.parameterIndex(":b"), std::int64_t{10});
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnName(0), "sum");
    EXPECT_EQ(st.columnInt(0), 10 + i);
    EXPECT_FALSE(st.step());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // pass depends on this.
    st.reset();
  }
  EXPECT_THROW(st.bind(3, std::int64_t{1}), SqliteException);
}

TEST(Statement, PrepareRefusesSecondStatement) {
  auto db = Connection::openInMemory();
  EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), SqliteException);
  EXPECT_NO_THROW(db.prepare("SELECT 1;  "));
}

TEST(SqliteException, CarriesExtendedCodes) {
  auto db = Connection::openInMemory();
  // Each case below breaks one rule of this table; in the duplicate id case u stays NULL, and
  // UNIQUE lets NULLs repeat.
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, flag INTEGER NOT NULL CHECK (flag IN (0, 1)), u UNIQUE)");
  struct Case {
    const char* sql;
    int extended;
  };
  const Case cases[] = {
      {"INSERT INTO t (flag) VALUES (2)", 275},            // SQLITE_CONSTRAINT_CHECK
      {"INSERT INTO t (flag) VALUES (NULL)", 1299},        // SQLITE_CONSTRAINT_NOTNULL
      {"INSERT INTO t (id, flag) VALUES (1, 0), (1, 0)", 1555},  // SQLITE_CONSTRAINT_PRIMARYKEY
      {"INSERT INTO t (flag, u) VALUES (0, 1), (0, 1)", 2067},   // SQLITE_CONSTRAINT_UNIQUE
  };
  for (const auto& c : cases) {
    try {
      db.execute(c.sql);
      ADD_FAILURE() << c.sql;
    } catch (const SqliteException& e) {
      // The low byte of an extended code is the primary code: 275 is 256 + 19 and 2067 is 8 * 256
      // + 19.
      EXPECT_EQ(e.code(), 19) << c.sql;
      EXPECT_EQ(e.extendedCode(), c.extended) << c.sql;
      EXPECT_TRUE(e.isConstraint());
      EXPECT_EQ(e.sql(), c.sql);
    }
  }
  try {
    db.exec("SELEC 1");
    ADD_FAILURE();
  } catch (const SqliteException& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_THAT(e.what(), HasSubstr("SqliteException(code: 1, extendedCode: 1, message: near \"SELEC\""));
  }
}

TEST(SqliteException, ForeignFileIsNotADatabase) {
  const auto path = std::filesystem::temp_directory_path() / "qzv_sqlite_test_notadb.db";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The bytes start 0, 239, which is not the header text a SQLite file begins with.
    for (int i = 0; i < 4096; ++i) std::fputc((i * 7919) & 0xff, f);
    std::fclose(f);
  }
  try {
    auto db = Connection::open(path.string());
    // SQLite reads the header when a statement first needs the file, so the open alone may succeed
    // and a query has to follow.
    db.queryValue("SELECT count(*) FROM sqlite_master");
    ADD_FAILURE();
  } catch (const SqliteException& e) {
    EXPECT_EQ(e.code(), 26);
    EXPECT_TRUE(e.isCorruption());
  }
  std::filesystem::remove(path);
}

TEST(Transaction, CommitsRollsBackAndNests) {
  auto db = Connection::openInMemory();
  db.exec("CREATE TABLE t (x)");
  {
    Transaction tx(db);
    db.execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  {
    Transaction tx(db);
    db.execute("INSERT INTO t VALUES (2)");
    // Destroyed without commit: rolled back.
  }
  EXPECT_THROW(inTransaction(db, [&] {
                 db.execute("INSERT INTO t VALUES (3)");
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  EXPECT_FALSE(db.inTransaction());
  // A nested unit of work is a savepoint: its failure undoes only itself.
  inTransaction(db, [&] {
    db.execute("INSERT INTO t VALUES (4)");
    // The inner failure must be caught inside the outer work; if it left the lambda, the outer
    // transaction would roll back too and 4 would be lost.
    try {
      inTransaction(db, [&] {
        db.execute("INSERT INTO t VALUES (5)");
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
    Transaction inner(db);
    EXPECT_TRUE(inner.isSavepoint());
    db.execute("INSERT INTO t VALUES (6)");
    // Committing a savepoint only merges 6 into the outer transaction, which commits when the
    // lambda returns.
    inner.commit();
  });
  std::vector<std::int64_t> xs;
  for (const auto& row : db.query("SELECT x FROM t ORDER BY x")) xs.push_back(row.find("x")->integer());
  EXPECT_EQ(xs, (std::vector<std::int64_t>{1, 4, 6}));
  EXPECT_EQ(inTransaction(db, [&] { return db.execute("UPDATE t SET x = x + 1"); }), 3);
}

TEST(Connection, UserVersionChangesAndConfig) {
  auto db = Connection::openInMemory();
  EXPECT_EQ(db.userVersion(), 0);
  db.setUserVersion(38);
  EXPECT_EQ(db.userVersion(), 38);
  db.exec("CREATE TABLE t (x)");
  EXPECT_EQ(db.execute("INSERT INTO t VALUES (1), (2)"), 2);
  EXPECT_EQ(db.lastInsertRowId(), 2);
  EXPECT_NO_THROW(db.setDefensive(true));
  EXPECT_NO_THROW(db.setTrustedSchema(false));
  db.close();
  EXPECT_FALSE(db.isOpen());
  EXPECT_THROW(db.exec("SELECT 1"), core::StateError);
}

TEST(ResultRow, FindsByPrefixedKey) {
  auto db = Connection::openInMemory();
  db.exec("CREATE TABLE songs (id, title)");
  db.execute("INSERT INTO songs VALUES ('a', 'T')");
  auto rows = db.query("SELECT s.id AS \"s.id\", s.title AS \"s.title\" FROM songs s");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].find("s.", "title")->text(), "T");
  EXPECT_EQ(rows[0].find("s.title")->text(), "T");
  // The prefix and the name are joined into one key; with an empty prefix that is title, which
  // this row does not have, so the result is a null pointer.
  EXPECT_EQ(rows[0].find("", "title"), nullptr);
}

}  // namespace
}  // namespace qzv::database
