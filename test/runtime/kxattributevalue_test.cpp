/*
 * Tests KXAttributeValue, which holds a type code together with the value as text, or as a list of
 * strings. Construction and setValue choose the code and format the text, value<T>() parses that
 * text as whatever type is asked for, and write and bind go by the code to emit JSON or fill an
 * SQLite parameter. Most surprising results below follow from this trip through text. The bind
 * tests use an in-memory database, store a value in a table and read the row back, so they check
 * what SQLite really kept.
 */
#include "runtime/kxattributevalue.h"

#include <gtest/gtest.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kalvexo {
namespace {

using Type = KXAttributeValue::KXAttributeValueType;
using Strings = std::vector<std::string>;

// Returns what write produced for one value. The result of write is passed out only on request, so
// callers can tell a refusal from empty output.
std::string json(const KXAttributeValue& value, bool* result = nullptr) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const bool written = value.write(&writer);
    if (result != nullptr) {
        *result = written;
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The text is what later reads parse, so its format matters: chars are kept as their number, 'A'
// as 65, and large doubles may use an exponent, 2500000.0 as 2.5e+06. A list leaves the text
// empty. In the last row the code is given directly and the text is taken as it is.
TEST(KXAttributeValueTest, ConstructorsSetCodeAndText) {
    const char* nullText = nullptr;
    const struct {
        KXAttributeValue value;
        Type type;
        std::string text;
    } cases[] = {
        {KXAttributeValue(), Type::NULLOBJ, ""},
        {KXAttributeValue(true), Type::BOOL, "1"},
        {KXAttributeValue(false), Type::BOOL, "0"},
        {KXAttributeValue('A'), Type::CHAR, "65"},
        {KXAttributeValue(static_cast<unsigned char>(200)), Type::UCHAR, "200"},
        {KXAttributeValue(static_cast<short>(-3)), Type::SHORT, "-3"},
        {KXAttributeValue(static_cast<unsigned short>(3)), Type::USHORT, "3"},
        {KXAttributeValue(5), Type::INT, "5"},
        {KXAttributeValue(5u), Type::UINT, "5"},
        {KXAttributeValue(int64_t{-5}), Type::INT64, "-5"},  // long here
        {KXAttributeValue(5ll), Type::INT64, "5"},
        {KXAttributeValue(uint64_t{5}), Type::UINT64, "5"},
        {KXAttributeValue(5ull), Type::UINT64, "5"},
        {KXAttributeValue(0.1f), Type::FLOAT, "0.1"},
        {KXAttributeValue(2500000.0), Type::DOUBLE, "2.5e+06"},
        {KXAttributeValue(3.14159265), Type::DOUBLE, "3.14159265"},
        {KXAttributeValue(std::string("text")), Type::STRING, "text"},
        {KXAttributeValue("c text"), Type::STRING, "c text"},
        {KXAttributeValue(nullText), Type::STRING, ""},
        {KXAttributeValue(KXJsonString("{\"a\":1}")), Type::JSONSTRING, "{\"a\":1}"},
        {KXAttributeValue(Strings{"x", "y"}), Type::STRVECTOR, ""},
        {KXAttributeValue("42", Type::UINT), Type::UINT, "42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.type(), c.type) << c.text;
        EXPECT_EQ(c.value.value<std::string>(), c.text) << "code " << c.type;
    }
}

TEST(KXAttributeValueTest, IsComparesTheCodeOnly) {
    const KXAttributeValue shortValue(static_cast<short>(1));
    EXPECT_TRUE(shortValue.is<short>());
    EXPECT_FALSE(shortValue.is<unsigned short>());
    EXPECT_FALSE(shortValue.is<int>());

    // is<T>() does not ask whether a conversion would work: an INT is no long long, yet value<long
    // long>() reads it without trouble.
    const KXAttributeValue intValue(5);
    EXPECT_FALSE(intValue.is<long long>());
    EXPECT_EQ(intValue.value<long long>(), 5);

    const KXAttributeValue jsonValue(KXJsonString("[]"));
    EXPECT_TRUE(jsonValue.is<KXJsonString>());
    EXPECT_FALSE(jsonValue.is<std::string>());

    // int64_t and long long share the code INT64, even where int64_t is long and the two are
    // distinct C++ types.
    EXPECT_TRUE(KXAttributeValue(int64_t{1}).is<long long>());
    EXPECT_TRUE(KXAttributeValue(int64_t{1}).is<int64_t>());
    EXPECT_TRUE(KXAttributeValue(Strings{}).is<Strings>());
    EXPECT_TRUE(KXAttributeValue('x').is<char>());
    EXPECT_FALSE(KXAttributeValue('x').is<unsigned char>());
}

TEST(KXAttributeValueTest, ValueReadsTheTextAsTheAskedType) {
    const KXAttributeValue fresh;
    EXPECT_EQ(fresh.value<int>(), 0);
    EXPECT_EQ(fresh.value<std::string>(), "");

    const KXAttributeValue yes(true);
    EXPECT_EQ(yes.value<int>(), 1);
    EXPECT_TRUE(yes.value<bool>());

    // A bool is read as a number, so the word "true" gives false and "2" gives true.
    EXPECT_FALSE(KXAttributeValue("true").value<bool>());
    EXPECT_TRUE(KXAttributeValue("2").value<bool>());
    // The stored text is 2.5e+06, and integer parsing stops at the point, which leaves 2.
    EXPECT_EQ(KXAttributeValue(2500000.0).value<long long>(), 2);
    // A number too large for int is clamped to INT_MAX instead of wrapping.
    EXPECT_EQ(KXAttributeValue(3000000000ll).value<int>(), 2147483647);
    EXPECT_EQ(KXAttributeValue(3000000000ll).value<long long>(), 3000000000ll);
    // Unsigned reads do wrap: -1 becomes 2^32 - 1.
    EXPECT_EQ(KXAttributeValue("-1").value<unsigned int>(), 4294967295u);
    EXPECT_EQ(KXAttributeValue(0.1f).value<float>(), 0.1f);
    // The text 0.1 is parsed anew as a double, so the result is the double 0.1 and not the float
    // widened to about 0.10000000149.
    EXPECT_EQ(KXAttributeValue(0.1f).value<double>(), 0.1);
    EXPECT_EQ(KXAttributeValue(3.14159265).value<double>(), 3.14159265);
    EXPECT_EQ(KXAttributeValue(std::numeric_limits<unsigned long long>::max()).value<uint64_t>(),
              std::numeric_limits<uint64_t>::max());

    const KXAttributeValue list(Strings{"a", "b"});
    EXPECT_EQ(list.value<Strings>(), (Strings{"a", "b"}));
    EXPECT_EQ(list.value<std::string>(), "");

    const KXJsonString jsonText = KXAttributeValue(KXJsonString("{}")).value<KXJsonString>();
    EXPECT_EQ(jsonText.get(), "{}");
}

// Chars pass through their decimal number, so a space or a zero byte survives where raw text could
// be skipped or cut. The bytes 0x80 and 0xff cover values that are negative when char is signed.
TEST(KXAttributeValueTest, CharsReadBackAsTheSameChar) {
    for (const char c : {'A', 'x', ' ', '\0', '\x7f', '\x80', '\xff'}) {
        const KXAttributeValue value(c);
        EXPECT_EQ(value.value<char>(), c) << static_cast<int>(c);
        EXPECT_EQ(value.value<int>(), static_cast<int>(c));
    }
    EXPECT_EQ(KXAttributeValue(static_cast<unsigned char>(255)).value<unsigned char>(), 255);
}

TEST(KXAttributeValueTest, SetValueReplacesCodeAndText) {
    KXAttributeValue value(Strings{"kept"});
    value.setValue(7);
    EXPECT_EQ(value.type(), Type::INT);
    EXPECT_EQ(value.value<std::string>(), "7");

    // A non-const char array must give STRING as well; a pointer also converts to bool, which
    // would make it BOOL.
    char modifiable[] = "mod";
    value.setValue(modifiable);
    EXPECT_EQ(value.type(), Type::STRING);
    EXPECT_EQ(value.value<std::string>(), "mod");

    // A null pointer counts as empty text and keeps the code STRING; it does not turn the value
    // into NULLOBJ.
    value.setValue(static_cast<const char*>(nullptr));
    EXPECT_EQ(value.type(), Type::STRING);
    EXPECT_EQ(value.value<std::string>(), "");

    value.setValue(KXJsonString("null"));
    EXPECT_EQ(value.type(), Type::JSONSTRING);
    value.setValue(1.5f);
    EXPECT_EQ(value.type(), Type::FLOAT);
    EXPECT_EQ(value.value<std::string>(), "1.5");
    value.setValue(uint64_t{9});
    EXPECT_EQ(value.type(), Type::UINT64);

    value.setValue(Strings{"a"});
    EXPECT_EQ(value.type(), Type::STRVECTOR);
    EXPECT_EQ(value.value<std::string>(), "");
    EXPECT_EQ(value.value<Strings>(), Strings{"a"});
}

TEST(KXAttributeValueTest, CopiesAreDeep) {
    KXAttributeValue source(Strings{"a"});
    KXAttributeValue copy(source);
    copy.setValue(Strings{"b", "c"});
    EXPECT_EQ(source.value<Strings>(), Strings{"a"});

    KXAttributeValue assigned;
    assigned = source;
    assigned.setValue("changed");
    EXPECT_EQ(source.type(), Type::STRVECTOR);
    EXPECT_EQ(source.value<Strings>(), Strings{"a"});

    // Assigning through the alias is self-assignment. An operator that dropped its own list before
    // copying from the source would end up empty here.
    KXAttributeValue& alias = source;
    source = alias;
    EXPECT_EQ(source.type(), Type::STRVECTOR);
    EXPECT_EQ(source.value<Strings>(), Strings{"a"});
}

// Numbers are parsed from the text and written as numbers, so 2.5e+06 appears as 2500000.0 and the
// unparsable "word" with code INT as 0. Infinity and NaN become null because JSON has no form for
// them. A string is cut at its first zero byte, and a KXJsonString goes out as an escaped string,
// not as nested JSON.
TEST(KXAttributeValueTest, WriteEmitsOneJsonValueByCode) {
    const struct {
        KXAttributeValue value;
        std::string json;
    } cases[] = {
        {KXAttributeValue(), "null"},
        {KXAttributeValue(true), "true"},
        {KXAttributeValue(false), "false"},
        {KXAttributeValue('A'), "65"},
        {KXAttributeValue(static_cast<unsigned char>(255)), "255"},
        {KXAttributeValue(static_cast<short>(-3)), "-3"},
        {KXAttributeValue(static_cast<unsigned short>(65535)), "65535"},
        {KXAttributeValue(-7), "-7"},
        {KXAttributeValue(std::numeric_limits<unsigned int>::max()), "4294967295"},
        {KXAttributeValue(std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {KXAttributeValue(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
        {KXAttributeValue(0.1f), "0.1"},
        {KXAttributeValue(3.14159265), "3.14159265"},
        {KXAttributeValue(2500000.0), "2500000.0"},
        {KXAttributeValue(std::numeric_limits<double>::infinity()), "null"},
        {KXAttributeValue(std::nan("")), "null"},
        {KXAttributeValue("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
        {KXAttributeValue(std::string("ab\0cd", 5)), "\"ab\""},
        {KXAttributeValue(KXJsonString("{\"a\":1}")), "\"{\\\"a\\\":1}\""},
        {KXAttributeValue(Strings{"x", "", "y"}), "[\"x\",\"\",\"y\"]"},
        {KXAttributeValue(Strings{}), "[]"},
        {KXAttributeValue("word", Type::INT), "0"},
    };
    for (const auto& c : cases) {
        bool result = false;
        EXPECT_EQ(json(c.value, &result), c.json) << "code " << c.value.type();
        EXPECT_TRUE(result) << c.json;
    }
}

TEST(KXAttributeValueTest, WriteRefusesNullWriterAndUnknownCode) {
    EXPECT_FALSE(KXAttributeValue(1).write(nullptr));
    bool result = true;
    // Codes 15 and -1 have no case of their own. write must return false and emit nothing, rather
    // than leave half a value in the document.
    EXPECT_EQ(json(KXAttributeValue("1", static_cast<Type>(15)), &result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(json(KXAttributeValue("1", static_cast<Type>(-1)), &result), "");
    EXPECT_FALSE(result);
}

// Settings are saved through the pretty writer; values still take the compact path.
TEST(KXAttributeValueTest, WriteThroughThePrettyWritersCompactBase) {
    using Compact = rapidjson::Writer<rapidjson::StringBuffer>;
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pretty(buffer);
    pretty.StartObject();
    pretty.Key("n");
    // The writer's methods are not virtual, so through the base pointer the compact versions run.
    // Both classes share one nesting state, which keeps colons and commas right, but the value
    // gets no space after its colon and the list stays on one line.
    EXPECT_TRUE(KXAttributeValue(1).write(static_cast<Compact*>(&pretty)));
    pretty.Key("l");
    EXPECT_TRUE(KXAttributeValue(Strings{"a", "b"}).write(static_cast<Compact*>(&pretty)));
    pretty.EndObject();
    EXPECT_EQ(std::string(buffer.GetString()), "{\n    \"n\":1,\n    \"l\":[\"a\",\"b\"]\n}");
}

TEST(KXJsonStringTest, AssignmentsReplaceTheText) {
    KXJsonString text(std::string("[1]"));
    EXPECT_EQ(text.get(), "[1]");
    text = std::string("{}");
    EXPECT_EQ(text.get(), "{}");
    text = "null";
    EXPECT_EQ(text.get(), "null");
    // A null pointer empties the text, as it does for KXAttributeValue.
    text = static_cast<const char*>(nullptr);
    EXPECT_EQ(text.get(), "");

    KXJsonString source(std::string("[2]"));
    KXJsonString& alias = source;
    source = alias;
    EXPECT_EQ(source.get(), "[2]");
    KXJsonString copy(source);
    copy += "x";
    EXPECT_EQ(source.get(), "[2]");
}

// sqlite3_close refuses to close while a statement is still open, so Statement objects must be
// destroyed before the Database.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class KXAttributeValueBindTest : public ::testing::Test {
protected:
    // One column read in several ways. type is the storage class SQLite kept; the other members
    // are the same value converted on request, so a test should look at the member that fits the
    // type.
    struct Stored {
        int type = 0;
        sqlite3_int64 integer = 0;
        double real = 0;
        std::string bytes;
    };

    void SetUp() override {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        mDb.reset(db);
        // The column has no declared type, so SQLite stores what was bound without converting it.
        // With a type such as TEXT, the checks on the storage class would test the column and not
        // bind.
        ASSERT_EQ(sqlite3_exec(mDb.get(), "CREATE TABLE t(v)", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // The returned Statement owns the handle and finalizes it at the end of its scope.
    Statement prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(mDb.get(), sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        return Statement(statement);
    }

    // Stores the value in a table column and reads the row back.
    Stored storeAndLoad(const KXAttributeValue& value) {
        // Removes the row of an earlier call, so the select below can only find the new one.
        EXPECT_EQ(sqlite3_exec(mDb.get(), "DELETE FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
        Statement insert = prepare("INSERT INTO t VALUES(?1)");
        EXPECT_TRUE(value.bind(insert.get(), 1)) << "code " << value.type();
        EXPECT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
        Statement select = prepare("SELECT v FROM t");
        EXPECT_EQ(sqlite3_step(select.get()), SQLITE_ROW);
        Stored stored;
        // The storage class is read first, because SQLite leaves it undefined once another column
        // call has converted the value.
        stored.type = sqlite3_column_type(select.get(), 0);
        stored.integer = sqlite3_column_int64(select.get(), 0);
        stored.real = sqlite3_column_double(select.get(), 0);
        // The bytes are fetched before their count, the order SQLite advises, since fetching may
        // convert the value and change its length. The pointer is null for NULL and for empty
        // content, and bytes then stays empty.
        const void* blob = sqlite3_column_blob(select.get(), 0);
        const int size = sqlite3_column_bytes(select.get(), 0);
        if (blob != nullptr) {
            stored.bytes.assign(static_cast<const char*>(blob), static_cast<size_t>(size));
        }
        return stored;
    }

    // As a fixture member it outlives the statements, which are locals of the test bodies and
    // helpers.
    Database mDb;
};

// A BOOL binds as 0 or 1 whatever its number, so "7" is stored as 1. '\xff' is stored as -1
// because char is signed here, while the unsigned char 255 keeps its value.
TEST_F(KXAttributeValueBindTest, IntegersKeepTheirValue) {
    const struct {
        KXAttributeValue value;
        sqlite3_int64 stored;
    } cases[] = {
        {KXAttributeValue(true), 1},
        {KXAttributeValue(false), 0},
        {KXAttributeValue("7", Type::BOOL), 1},
        {KXAttributeValue('A'), 65},
        {KXAttributeValue('\xff'), -1},
        {KXAttributeValue(static_cast<unsigned char>(255)), 255},
        {KXAttributeValue(static_cast<short>(-32768)), -32768},
        {KXAttributeValue(static_cast<unsigned short>(65535)), 65535},
        {KXAttributeValue(std::numeric_limits<int>::min()), std::numeric_limits<int>::min()},
        {KXAttributeValue(std::numeric_limits<unsigned int>::max()), 4294967295ll},
        {KXAttributeValue(std::numeric_limits<long long>::min()), std::numeric_limits<long long>::min()},
        {KXAttributeValue(std::numeric_limits<long long>::max()), std::numeric_limits<long long>::max()},
    };
    for (const auto& c : cases) {
        const Stored stored = storeAndLoad(c.value);
        EXPECT_EQ(stored.type, SQLITE_INTEGER) << "code " << c.value.type();
        EXPECT_EQ(stored.integer, c.stored) << "code " << c.value.type();
    }
}

// SQLite integers are signed, so numbers above 9223372036854775807 are stored as negative ones
// with the same 64 bits: 9223372036854775808 becomes the smallest int64. The cast back to uint64_t
// restores the number.
TEST_F(KXAttributeValueBindTest, UnsignedSixtyFourBitsReadBackUnchanged) {
    for (const uint64_t number : {uint64_t{0}, uint64_t{9223372036854775807ull},
                                  uint64_t{9223372036854775808ull}, std::numeric_limits<uint64_t>::max()}) {
        const Stored stored = storeAndLoad(KXAttributeValue(number));
        EXPECT_EQ(stored.type, SQLITE_INTEGER);
        EXPECT_EQ(static_cast<uint64_t>(stored.integer), number);
    }
}

// Exact comparison is intended: the float 0.1f must be stored as the double parsed from "0.1", not
// as the widened float, which differs from it.
TEST_F(KXAttributeValueBindTest, FloatsBindAsTheirShortText) {
    Stored stored = storeAndLoad(KXAttributeValue(0.1f));
    EXPECT_EQ(stored.type, SQLITE_FLOAT);
    EXPECT_EQ(stored.real, 0.1);

    stored = storeAndLoad(KXAttributeValue(3.14159265));
    EXPECT_EQ(stored.type, SQLITE_FLOAT);
    EXPECT_EQ(stored.real, 3.14159265);
}

TEST_F(KXAttributeValueBindTest, TextsBindWholeAndNullBindsNull) {
    // The explicit length 5 keeps the zero byte inside the string. bind must pass all five bytes
    // on, unlike write, which stops at the zero.
    const std::string withNul("ab\0cd", 5);
    Stored stored = storeAndLoad(KXAttributeValue(withNul));
    EXPECT_EQ(stored.type, SQLITE_TEXT);
    EXPECT_EQ(stored.bytes, withNul);

    stored = storeAndLoad(KXAttributeValue(KXJsonString("{\"a\":[1]}")));
    EXPECT_EQ(stored.type, SQLITE_TEXT);
    EXPECT_EQ(stored.bytes, "{\"a\":[1]}");

    // Empty text must remain TEXT; only a value with the code NULLOBJ turns into an SQL NULL.
    stored = storeAndLoad(KXAttributeValue(std::string()));
    EXPECT_EQ(stored.type, SQLITE_TEXT);

    stored = storeAndLoad(KXAttributeValue());
    EXPECT_EQ(stored.type, SQLITE_NULL);
}

// The bound text is SQLite's own copy: the value may go before the statement runs.
TEST_F(KXAttributeValueBindTest, BoundTextOutlivesTheValue) {
    Statement insert = prepare("INSERT INTO t VALUES(?1)");
    {
        // A text of 1000 characters is too long for the small buffer inside usual std::string
        // implementations, so its heap memory is released at the end of this block, before the
        // statement runs.
        const KXAttributeValue temporary(std::string(1000, 'z'));
        ASSERT_TRUE(temporary.bind(insert.get(), 1));
    }
    ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
    Statement select = prepare("SELECT v FROM t");
    ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)), std::string(1000, 'z'));
}

TEST_F(KXAttributeValueBindTest, RefusedBindsBindNothing) {
    // The statement has one parameter, and SQLite counts from 1, so the indexes 0 and 2 are out of
    // range. A parameter that was not bound reads as NULL, which the last check uses to show that
    // none of the refused calls left a value behind.
    Statement select = prepare("SELECT ?1");
    EXPECT_FALSE(KXAttributeValue(1).bind(nullptr, 1));
    EXPECT_FALSE(KXAttributeValue(Strings{"a"}).bind(select.get(), 1));
    EXPECT_FALSE(KXAttributeValue("1", static_cast<Type>(15)).bind(select.get(), 1));
    EXPECT_FALSE(KXAttributeValue(1).bind(select.get(), 0));
    EXPECT_FALSE(KXAttributeValue("text").bind(select.get(), 2));
    ASSERT_EQ(sqlite3_step(select.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(select.get(), 0), SQLITE_NULL);
}

}  // namespace
}  // namespace kalvexo
