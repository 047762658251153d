// Tests of tolerant JSON records: the one way this program reads and writes records kept as JSON
// text.
#include "core/json/tolerant_json.h"

#include "core/json/json_members.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qzv::core {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// A small record with one text field, one optional colour, a map field and a list field, written
// the way every record is written.
struct Sample {
  std::string name = "x";
  std::optional<std::int64_t> color;
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::int64_t> numbers;
  UnknownJsonKeys unknownKeys;
  UnreadJsonValues unreadValues;

  Json toJson() const {
    Json out = Json::object();
    out["name"] = name;
    if (color) out["color"] = *color;
    Json t = Json::object();
    for (const auto& [k, v] : tags) t[k] = v;
    out["tags"] = t;
    Json n = Json::array();
    for (auto v : numbers) n.push_back(v);
    out["numbers"] = n;
    mergeUnreadJsonValues(out, unreadValues);
    return mergeUnknownJsonKeys(out, unknownKeys);
  }
  static Sample fromJson(const Json& object) {
    static const JsonKeySet known{"name", "color", "tags", "numbers"};
    TolerantJsonReader reader(object);
    Sample s;
    s.name = readJsonText(reader, "name").value_or("x");
    if (const Json* c = readJsonFieldAs(reader, "color", JsonType::integer)) s.color = c->get<std::int64_t>();
    if (const Json* t = readJsonFieldAs(reader, "tags", JsonType::object)) {
      for (auto it = t->begin(); it != t->end(); ++it) {
        if (it.value().is_string()) {
          s.tags.emplace_back(it.key(), it.value().get<std::string>());
        } else {
          reader.keepUnreadEntry("tags", it.key(), it.value());
        }
      }
    }
    if (const Json* n = readJsonFieldAs(reader, "numbers", JsonType::array)) {
      for (const Json& item : *n) {
        if (item.is_number_integer()) {
          s.numbers.push_back(item.get<std::int64_t>());
        } else {
          reader.keepUnreadItem("numbers", item);
        }
      }
    }
    s.unknownKeys = collectUnknownJsonKeys(object, known);
    if (reader.recordedAnything()) s.unreadValues = reader.unreadValuesFor(s.toJson());
    return s;
  }
};

std::string roundTrip(const char* text) { return encodeJsonText(Sample::fromJson(parse(text)).toJson()); }

TEST(TolerantJsonTest, UnknownKeysAndUnreadValuesGoBack) {
  // Unknown keys at the end in stored order; an unknown key never replaces a written key.
  EXPECT_EQ(roundTrip(R"({"zeta":[1,{"a":null}],"name":"n","alpha":2})"),
            R"({"name":"n","tags":{},"numbers":[],"zeta":[1,{"a":null}],"alpha":2})");
  // A text field stored as a number is written back as that number, in its place.
  EXPECT_EQ(roundTrip(R"({"name":5,"numbers":[1]})"), R"({"name":5,"tags":{},"numbers":[1]})");
  // A map with an unreadable entry: readable entries first, then the raw one.
  EXPECT_EQ(roundTrip(R"({"tags":{"b":1,"a":"x"}})"), R"({"name":"x","tags":{"a":"x","b":1},"numbers":[]})");
  // A list with an unreadable item: readable items first.
  EXPECT_EQ(roundTrip(R"({"numbers":["s",1,2]})"), R"({"name":"x","tags":{},"numbers":[1,2,"s"]})");
  // An optional colour stored as a double is appended where the record writes nothing.
  EXPECT_EQ(roundTrip(R"({"color":1.5,"name":"n"})"), R"({"name":"n","tags":{},"numbers":[],"color":1.5})");
}

TEST(TolerantJsonTest, ChangedAndClearedFieldsWriteTheirNewValue) {
  Sample s = Sample::fromJson(parse(R"({"name":5,"color":"red","tags":{"k":1}})"));
  EXPECT_EQ(s.unreadValues.size(), 3u);
  Sample changed = s;
  changed.name = "new";
  changed.tags = {{"k", "mine"}};
  EXPECT_EQ(encodeJsonText(changed.toJson()), R"({"name":"new","tags":{"k":"mine"},"numbers":[],"color":"red"})");
  Sample cleared = s;
  cleared.unreadValues = dropUnreadValues(s.unreadValues, {"color"});
  EXPECT_EQ(encodeJsonText(cleared.toJson()), R"({"name":5,"tags":{"k":1},"numbers":[]})");
  // A cleared colour that was then set writes the new value.
  cleared.color = 7;
  EXPECT_EQ(encodeJsonText(cleared.toJson()), R"({"name":5,"color":7,"tags":{"k":1},"numbers":[]})");
}

TEST(TolerantJsonTest, ReaderRecordsWrongTypesOnly) {
  const Json object = parse(R"({"a":2.0,"b":2.5,"c":null,"d":"t","e":7,"big":1e300})");
  TolerantJsonReader reader(object);
  EXPECT_EQ(readJsonInt(reader, "a"), 2);
  EXPECT_FALSE(reader.recordedAnything());
  EXPECT_EQ(readJsonInt(reader, "c"), std::nullopt);
  EXPECT_EQ(readJsonInt(reader, "missing"), std::nullopt);
  EXPECT_FALSE(reader.recordedAnything());
  EXPECT_EQ(readJsonInt(reader, "b"), 2);
  EXPECT_EQ(readJsonDouble(reader, "e"), 7.0);
  EXPECT_EQ(readJsonBool(reader, "d"), std::nullopt);
  EXPECT_EQ(readJsonInt(reader, "big"), INT64_MAX);
  EXPECT_EQ(readClampedJsonNumber(reader, "e", std::int64_t{7}, 1, 5), 5);
  const UnreadJsonValues unread = reader.unreadValuesFor(parse(R"({"b":2})"));
  ASSERT_EQ(unread.size(), 4u);
  EXPECT_EQ(unread.begin()[0].first, "b");
  EXPECT_EQ(unread.find("b")->toString(), "UnreadJsonValue(value, 2.5, readAs: 2)");
  EXPECT_EQ(unread.find("d")->toString(), "UnreadJsonValue(value, \"t\", readAs: <absent>)");
}

TEST(TolerantJsonTest, DeepEqualsAndDrop) {
  EXPECT_TRUE(jsonDeepEquals(parse(R"({"a":1,"b":[1,{"c":2}]})"), parse(R"({"b":[1.0,{"c":2}],"a":1.0})")));
  EXPECT_FALSE(jsonDeepEquals(parse("[1,2]"), parse("[2,1]")));
  EXPECT_FALSE(jsonDeepEquals(parse("1"), parse("\"1\"")));
  EXPECT_TRUE(jsonDeepEquals(static_cast<const Json*>(nullptr), nullptr));
  EXPECT_FALSE(jsonDeepEquals(nullptr, &static_cast<const Json&>(parse("null"))));
  EXPECT_TRUE(jsonDeepEquals(parse("18446744073709551615"), parse("18446744073709551615")));
  EXPECT_FALSE(jsonDeepEquals(parse("-1"), parse("18446744073709551615")));

  const UnreadJsonValues empty;
  EXPECT_TRUE(dropUnreadValues(empty, {"a"}).sameAs(empty));
  const Sample s = Sample::fromJson(parse(R"({"name":5})"));
  EXPECT_TRUE(dropUnreadValues(s.unreadValues, {"other"}).sameAs(s.unreadValues));
  EXPECT_TRUE(dropUnreadValues(s.unreadValues, {"name"}).empty());
}

TEST(TolerantJsonTest, DecodeRefusesWhatIsNotJsonOrTooDeep) {
  EXPECT_EQ(decodeJsonText("{"), std::nullopt);
  EXPECT_EQ(decodeJsonText(""), std::nullopt);
  EXPECT_EQ(decodeJsonText("\xFF"), std::nullopt);
  EXPECT_EQ(decodeJsonText(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
  EXPECT_TRUE(decodeJsonText(R"({"a":"[[[["})"));
  // Every reader of outside JSON refuses such a text before building a value of it.
  std::string deepObject;
  for (int i = 0; i < 100000; ++i) deepObject += R"({"a":)";
  deepObject += "1" + std::string(100000, '}');
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (const std::string& text : {deepObject, nested(100000), nested(kMaxJsonNesting + 1)}) {
    EXPECT_FALSE(jsonNestingAllowed(text));
    EXPECT_TRUE(parseOutsideJson(text).is_discarded());
    EXPECT_TRUE(parseOutsidePlainJson(text).is_discarded());
  }
  EXPECT_TRUE(parseOutsideJson(nested(kMaxJsonNesting)).is_array());
  EXPECT_TRUE(parseOutsidePlainJson("{").is_discarded());
  EXPECT_EQ(parseOutsideJson(R"({"b":1,"a":"]]"})").begin().key(), "b");  // key order kept
  EXPECT_EQ(encodeJsonText(parse(R"({"d":1.0,"i":1,"s":"\u00e9"})")), "{\"d\":1.0,\"i\":1,\"s\":\"\xC3\xA9\"}");
}

// The written text is nlohmann's compact text byte for byte, for every kind of value and for strings
// that are not well-formed UTF-8 (each bad sequence becomes U+FFFD there), in keys as in values.
TEST(TolerantJsonTest, EncodedTextIsNlohmannsCompactText) {
  const auto nlohmannText = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  const std::vector<std::string> strings = {
      "", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("nul \0 end", 9), "\x01\x1f\x7f",
      "caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
      "\xE6\x9C\x88 \xE2\x99\xAF \xE2\x99\xAD \xF0\x9F\x8E\xB8 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
      "\xC3", "\xC3(", "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\x9F\xBF",
      "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "a\xE2\x82", "\xE2\x82\x28\xAC",
      "ok\xF0\x9F\x8E", "\xF0\x9F\x8E\xB8\xC3"};
  std::vector<Json> values = {nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::uint64_t>::max(), 1.0, -0.5, 1e300, 3.14159,
                              std::numeric_limits<double>::quiet_NaN(), Json::object(), Json::array(),
                              Json::binary({1, 2, 3})};
  for (const auto& text : strings) {
    values.push_back(text);
    Json object = Json::object();
    object[text] = text;
    object["n"] = Json::array({text, 1, Json::object({{"k", text}})});
    values.push_back(object);
  }
  for (const Json& v : values) EXPECT_EQ(encodeJsonText(v), nlohmannText(v)) << nlohmannText(v);

  // Random bytes, mostly of the ranges where UTF-8 goes wrong, in strings shorter and longer than
  // the sixteen bytes the writer looks at at once.
  std::uint64_t seed = 88172645463325252ull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  static constexpr unsigned char kBytes[] = {0x00, 0x09, 0x1f, 0x22, 0x41, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                             0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 2000; ++round) {
    std::string text(next() % 40, '\0');
    for (char& c : text) c = static_cast<char>(kBytes[next() % sizeof kBytes]);
    const Json v = Json::object({{text, text}});
    ASSERT_EQ(encodeJsonText(v), nlohmannText(v)) << nlohmannText(v);
  }
}

// Each top-level member is found with its unescaped key and the exact text of its value, whatever
// the value holds; a text that is not one readable object gives none.
TEST(TolerantJsonTest, ObjectMembersAreFoundWhereTheyStand) {
  const std::string text = R"( { "a" : "x\"}" , "b\u0021":[1,{"c":"]"}] ,"d":-1.5e3,"e":null,"f":{} } )";
  const auto members = jsonObjectMembers(text);
  ASSERT_TRUE(members);
  std::vector<std::pair<std::string, std::string>> found;
  for (const JsonMemberSpan& m : *members) {
    found.emplace_back(m.key, text.substr(m.valueBegin, m.end - m.valueBegin));
    EXPECT_EQ(text.substr(m.begin, 1), "\"");
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"a", R"("x\"}")"}, {"b!", R"([1,{"c":"]"}])"}, {"d", "-1.5e3"}, {"e", "null"}, {"f", "{}"}}));
  // The quick visit of a text already walked finds the same members at the same places.
  std::vector<std::pair<std::string, std::string>> walked;
  visitWalkedJsonObjectMembers(text, [&](const JsonMemberView& m) {
    walked.emplace_back(std::string(m.key), text.substr(m.valueBegin, m.end - m.valueBegin));
  });
  EXPECT_EQ(walked, found);
  EXPECT_EQ(text.substr((*members)[0].begin, (*members)[0].end - (*members)[0].begin), R"("a" : "x\"}")");
  EXPECT_TRUE(jsonObjectMembers("{}")->empty());
  for (const std::string& bad : {std::string("{\"a\":1"), std::string("[1]"), std::string("\"a\""), std::string(""),
                                 std::string("{\"a\":\"\xFF\"}"), std::string("{\"a\":1} x"),
                                 std::string("{\"a\":1e999}"), std::string("{\"a\":01}"), std::string("{\"a\":\"\\ud800\"}"),
                                 std::string("{\"a\":\"\xED\xA0\x80\"}"), std::string("{\"a\":tru}"),
                                 std::string("{\"a\":[1,]}"), std::string("{\"a\":\"\t\"}"),
                                 "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}"}) {
    EXPECT_FALSE(jsonObjectMembers(bad)) << bad;
    EXPECT_FALSE(decodeJsonText(bad) && decodeJsonText(bad)->is_object()) << bad;
  }
  EXPECT_EQ(jsonObjectMembers("{\"g\":\"\\ud83d\\ude00\xC3\xA9\",\"h\":[1.5e-400,0.25,-0,true,false]}")->size(), 2u);
}

// The reads a record of the sync engine's documents makes, by the names those use: an integer
// field stored as text or a boolean stored as 1 falls back and goes back unchanged until set.
TEST(TolerantJsonTest, ARecordsFieldsOfTheWrongTypeGoBackUntilChanged) {
  struct Doc {
    std::int64_t count = 0;
    bool flag = false;
    double scale = 1.0;
    UnknownJsonKeys extra;
    UnreadJsonValues unread;
    Json toJson() const {
      Json out = Json::object();
      out["count"] = count;
      out["flag"] = flag;
      out["scale"] = scale;
      mergeUnreadJsonValues(out, unread);
      return mergeUnknownJsonKeys(out, extra);
    }
  };
  static const JsonKeySet known{"count", "flag", "scale"};
  const Json stored = parse(R"({"count":"5","flag":1,"scale":2,"later":true})");
  TolerantJsonReader reader(stored);
  Doc doc;
  doc.count = readJsonInt(reader, "count").value_or(0);
  doc.flag = readJsonBool(reader, "flag").value_or(false);
  doc.scale = reader.readDouble("scale").value_or(1.0);
  doc.extra = TolerantJsonReader::unrecognisedEntries(stored, known);
  doc.unread = buildUnreadValues(reader, doc.toJson());
  ASSERT_EQ(doc.unread.size(), 2u);
  EXPECT_EQ(doc.unread.find("count")->kind, UnreadKind::value);
  EXPECT_EQ(encodeJsonText(doc.toJson()), R"({"count":"5","flag":1,"scale":2.0,"later":true})");
  doc.count = 7;
  EXPECT_EQ(encodeJsonText(doc.toJson()), R"({"count":7,"flag":1,"scale":2.0,"later":true})");
  // 5.0 reads as 5 and is not recorded.
  const Json whole = parse(R"({"count":5.0})");
  TolerantJsonReader second(whole);
  EXPECT_EQ(readJsonInt(second, "count"), 5);
  EXPECT_FALSE(second.recordedAnything());
}

}  // namespace
}  // namespace qzv::core
