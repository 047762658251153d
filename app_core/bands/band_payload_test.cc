// The band copy payload: JSON text equal to JSON.stringify's (checked by Node itself), sealing,
// opening, the content hash, and the song row of an opened copy.
#include "bands/band_payload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace qzv::bands {
namespace {

using cloud::e2ee::Bytes;

Bytes keyOf(std::uint8_t fill) { return Bytes(32, fill); }

core::Json parsed(std::string_view text) { return core::Json::parse(text); }

TEST(BandPayloadTest, JsonTextIsWhatJsonStringifyWrites) {
  const std::vector<std::pair<core::Json, std::string>> cases = {
      {parsed(R"({"title":"Hey","tempo":120,"capo":null})"), R"({"title":"Hey","tempo":120,"capo":null})"},
      {core::Json{{"a", 1.0}, {"b", 120.7}, {"c", -0.0}, {"d", 1e21}, {"e", 1e-7}, {"f", 123456789012345680000.0}, {"g", 0.000001}},
       R"({"a":1,"b":120.7,"c":0,"d":1e+21,"e":1e-7,"f":123456789012345680000,"g":0.000001})"},
      {core::Json{{"t", "quote\" back\\ nl\n tab\t bell\x07 del\x7f é ♪ \xF0\x9F\x8E\xB8"}},
       "{\"t\":\"quote\\\" back\\\\ nl\\n tab\\t bell\\u0007 del\x7f é ♪ \xF0\x9F\x8E\xB8\"}"},
      // Array-index keys come first, ascending; "01" and "4294967295" are ordinary keys.
      {parsed(R"({"b":1,"10":2,"2":3,"01":4,"4294967295":5,"a":[1,{"z":true,"0":false}]})"),
       R"({"2":3,"10":2,"b":1,"01":4,"4294967295":5,"a":[1,{"0":false,"z":true}]})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(stringifyJson(value), expected);
}

TEST(BandPayloadTest, SealingOpeningAndTheHash) {
  const auto key = keyOf(7);
  const core::Json fields = parsed(R"({"title":"Wonderwall","artist":"Oasis","album":null,"chordpro_text":"[Em]Today","tempo":87,"song_key":"Em","capo":2})");
  const auto a = sealBandPayload(fields, key);
  const auto b = sealBandPayload(fields, key);
  EXPECT_NE(a, b) << "a fresh nonce every seal";
  EXPECT_EQ(payloadHash(fields, key), payloadHash(fields, key));
  EXPECT_NE(payloadHash(fields, key), payloadHash(fields, keyOf(8)));
  EXPECT_EQ(payloadHash(fields, key).size(), 44u);
  ASSERT_TRUE(openBandPayload(key, a));
  EXPECT_EQ(stringifyJson(*openBandPayload(key, a)), stringifyJson(fields)) << "key order kept";
  EXPECT_TRUE(openBandPayload(key, "  \n" + b + "\r\n ")) << "white space around the text";
  EXPECT_FALSE(openBandPayload(keyOf(8), a));
  EXPECT_FALSE(openBandPayload(Bytes(31, 7), a));
  EXPECT_FALSE(openBandPayload(key, "not base64!"));
  EXPECT_FALSE(openBandPayload(key, cloud::e2ee::base64Encode(Bytes(28, 1))));
  EXPECT_FALSE(openBandPayload(key, cloud::e2ee::base64Encode(Bytes(29, 1))));
  // A box that opens to something other than an object, or to bytes that are not UTF-8.
  const auto boxOf = [&](std::string_view plain) {
    return cloud::e2ee::aesGcmEncrypt({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, key).text();
  };
  EXPECT_FALSE(openBandPayload(key, boxOf("[1,2]")));
  EXPECT_FALSE(openBandPayload(key, boxOf("{\"title\":\"\xff\"}")));
  EXPECT_TRUE(openBandPayload(key, boxOf("{}")));

  // Same keys and values in another order: equal maps, different hashes.
  const core::Json reordered = parsed(R"({"capo":2,"title":"Wonderwall","artist":"Oasis","album":null,"chordpro_text":"[Em]Today","tempo":87,"song_key":"Em"})");
  EXPECT_TRUE(sameBandFields(fields, reordered));
  EXPECT_NE(payloadHash(fields, key), payloadHash(reordered, key));
  EXPECT_FALSE(sameBandFields(fields, parsed(R"({"title":"Wonderwall"})")));
}

TEST(BandPayloadTest, ChangedOnlyWhenStrictlyNewerAndDifferent) {
  const auto t = database::DateTime::fromUnixSeconds(1000);
  const auto later = database::DateTime::fromUnixSeconds(1001);
  const core::Json mine = parsed(R"({"title":"A"})");
  const core::Json theirs = parsed(R"({"title":"B"})");
  EXPECT_FALSE(bandPayloadChanged(mine, t, theirs, t));
  EXPECT_TRUE(bandPayloadChanged(mine, t, theirs, later));
  EXPECT_FALSE(bandPayloadChanged(mine, t, mine, later));
  EXPECT_FALSE(bandPayloadChanged(mine, later, theirs, t));
  EXPECT_FALSE(bandPayloadChanged(mine, t, std::nullopt, later));
  EXPECT_FALSE(bandPayloadChanged(mine, t, theirs, std::nullopt));
}

TEST(BandPayloadTest, TheSongRowOfAnOpenedCopy) {
  const auto t = database::DateTime::fromUnixSeconds(1700000000);
  const auto song = songRowFromBandPayload("s1", parsed(R"({"artist":null,"tempo":120.7,"capo":"2","chordpro_text":"[C]x"})"), t);
  EXPECT_EQ(song.id, "s1");
  EXPECT_EQ(song.title, "");
  EXPECT_EQ(song.artist, "");
  EXPECT_EQ(song.tempo, 120);
  EXPECT_EQ(song.capo, std::nullopt);
  EXPECT_EQ(song.chordproText, "[C]x");
  EXPECT_EQ(song.songContentKind, "chordpro");
  EXPECT_EQ(song.syncStatus, "synced");
  EXPECT_EQ(song.version, 1);
  EXPECT_EQ(song.createdAt, t);
  EXPECT_EQ(song.updatedAt, t);

  database::Song own;
  own.title = "T";
  own.artist = "A";
  own.tempo = 90;
  EXPECT_EQ(stringifyJson(publishedBandFields(own)),
            R"({"title":"T","artist":"A","album":null,"chordpro_text":null,"tempo":90,"song_key":null,"capo":null})");
}

// Node's crypto opens what we sealed, and our JSON bytes are JSON.stringify's of the same object.
TEST(BandPayloadTest, NodeOpensOurCopiesAndRecomputesTheirHash) {
  std::string big = "{title: Big}\n";
  for (int i = 0; big.size() < 16 * 1024; ++i)
    big += "[C]Line " + std::to_string(i) + " \"quoted\" tab\t ♪ ünïcödé \xF0\x9F\x8E\xB8 ctrl\x01\x1f back\\slash\n";
  const std::vector<core::Json> maps = {
      parsed(R"({"title":"Wonderwall","artist":"Oasis","album":null,"chordpro_text":"[Em]Today","tempo":87,"song_key":"Em","capo":2})"),
      core::Json{{"title", "Big"}, {"artist", "Ünïcode ♪"}, {"album", nullptr}, {"chordpro_text", big}, {"tempo", 120.5},
                 {"song_key", "F#m"}, {"capo", 0}, {"10", 1e21}, {"2", 1e-7}, {"song_content_kind", "chordpro"}},
  };
  const auto key = keyOf(42);
  const std::string input = "/tmp/h87a_band_oracle_in.jsonl";
  {
    std::ofstream out(input);
    for (const auto& fields : maps)
      out << nlohmann::json{{"key", cloud::e2ee::base64Encode(key)}, {"payload", sealBandPayload(fields, key)}}.dump() << "\n";
  }
  const std::string command = std::string("node ") + QZV_BAND_ORACLE + " < " + input;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::remove(input.c_str());
  std::size_t line = 0, pos = 0;
  for (const auto& fields : maps) {
    const auto end = output.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << output;
    const auto answer = nlohmann::json::parse(output.substr(pos, end - pos));
    pos = end + 1;
    EXPECT_TRUE(answer["same"].get<bool>()) << "map " << line;
    EXPECT_EQ(answer["stringified"].get<std::string>(), stringifyJson(fields)) << "map " << line;
    EXPECT_EQ(answer["hash"].get<std::string>(), payloadHash(fields, key)) << "map " << line;
    ++line;
  }
  EXPECT_EQ(line, maps.size());
}

}  // namespace
}  // namespace qzv::bands
