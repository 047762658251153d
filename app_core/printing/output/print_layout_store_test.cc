// Tests of the set-list print layout document: its JSON form and what survives a tolerant read.
#include "printing/output/print_layout_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qzv::printing {
namespace {

// Checks the layout document in both directions: typed store to JSON and back, and odd JSON text
// through a decode and an encode. This helper does the second trip, so its result shows what a
// rewrite of a stored text would contain.
core::Json roundTrip(std::string_view text) { return encodeLayoutStore(decodeLayoutStoreText(text)); }

TEST(PrintLayoutStore, RoundTripsAndKeepsWhatItCannotRead) {
  PrintLayoutStore store;
  store.book.columnCount = 2;
  store.perSong["e1"].showChords = false;
  store.activeBookLayoutName = "Gig";
  store.activeBookLayoutSettings = settings::PrintSettings{};
  store.perSongActiveLayout["e1"] = NamedPrintLayout{"Solo", settings::PrintSettings{}, core::Json{{"color", 3}}};
  const core::Json encoded = encodeLayoutStore(store);
  // Store equality compares encodings, so the key list below is what pins that the fields are
  // really written, and in which order.
  EXPECT_EQ(decodeLayoutStore(encoded), store);
  auto keys = [](const core::Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(encoded), (std::vector<std::string>{"book", "perSong", "activeBookLayoutName", "activeBookLayoutSettings",
                                                     "perSongActiveLayout"}));

  // Empty maps: perSong written, perSongActiveLayout not.
  EXPECT_EQ(keys(encodeLayoutStore(PrintLayoutStore{})), (std::vector<std::string>{"book", "perSong"}));

  // Each odd value is wrong at a different level: a whole field, one perSong entry, the name
  // inside a layout, and an unknown top-level key.
  const core::Json odd = roundTrip(
      R"({"book": 7, "perSong": {"a": [1], "b": {"columnCount": 3}}, "perSongActiveLayout": {"x": {"name": 5, "settings": {}}},)"
      R"( "future": {"k": true}})");
  EXPECT_EQ(odd["book"], 7);
  EXPECT_EQ(odd["perSong"]["a"], core::Json::array({1}));
  EXPECT_EQ(odd["perSong"]["b"]["columnCount"], 3);
  EXPECT_EQ(odd["perSongActiveLayout"]["x"]["name"], 5);
  EXPECT_EQ(odd["future"]["k"], true);
  // The typed side of the same case: the number and the array survive a rewrite but never show up
  // as settings.
  const PrintLayoutStore decoded = decodeLayoutStoreText(R"({"book": 7, "perSong": {"a": [1]}})");
  EXPECT_EQ(decoded.book, settings::PrintSettings{});
  EXPECT_TRUE(decoded.perSong.empty());

  EXPECT_EQ(decodeLayoutStoreText("[]"), PrintLayoutStore{});
  EXPECT_EQ(decodeLayoutStoreText("not json"), PrintLayoutStore{});
}

}  // namespace
}  // namespace qzv::printing
