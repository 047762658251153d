// The sound-font synth: presets chosen from the two Debian General MIDI fonts, the notes of a
// voicing, and a strum and a struck chord rendered by FluidSynth into the audio engine.
#include "audio/sound_font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/testing/recording_audio_engine.h"
#include "chordpro/music/tunings.h"
#include "core/container.h"
#include "core/loopback_web_site.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

// Each sounding string gives open note + fret + (baseFret - 1) + capo, while an open string
// ignores baseFret but still moves with the capo.
TEST(ChordNotesTest, FretsBaseFretCapoAndOctaveShifts) {
  const auto guitar = chordpro::findTuning("guitar_standard");
  EXPECT_EQ(voicingMidiNotes({-1, 3, 2, 0, 1, 0}, 1, 0, guitar), (std::vector<int>{48, 52, 55, 60, 64}));
  // At base fret 5 the fretted notes rise by 4 (48 to 52, 52 to 56, 60 to 64), and the open 55 and
  // 64 stay put. A capo at 2 then lifts all five notes by 2, open strings included.
  EXPECT_EQ(voicingMidiNotes({-1, 3, 2, 0, 1, 0}, 5, 0, guitar), (std::vector<int>{52, 56, 55, 64, 64}));
  EXPECT_EQ(voicingMidiNotes({-1, 3, 2, 0, 1, 0}, 1, 2, guitar), (std::vector<int>{50, 54, 57, 62, 66}));
  // Muted strings are left out of the result instead of holding a place, so a fully muted voicing
  // yields an empty list.
  EXPECT_EQ(voicingMidiNotes({-1, -1}, 1, 0, guitar), std::vector<int>{});
  // The shift of 20 pushes the note far beyond the MIDI range, and the result is held at 127.
  chordpro::TuningPreset high{"t", "t", chordpro::ChordInstrument::guitar, {4}, 20, std::nullopt};
  EXPECT_EQ(voicingMidiNotes({0}, 1, 0, high), std::vector<int>{127});
  // The last list shifts strings one by one: the 1 for the first string raises it by one octave,
  // 12 semitones, above the plain open note.
  chordpro::TuningPreset uke{"u", "u", chordpro::ChordInstrument::ukulele, {7, 0, 4, 9}, 0, std::vector<int>{1, 0, 0, 0}};
  const auto base = openStringMidiNotes({7, 0, 4, 9});
  EXPECT_EQ(voicingMidiNotes({0, 0, 0, 0}, 1, 0, uke).front(), base.front() + 12);
}

// Gives each test a temporary home and a recording engine in the global container, so plays can be
// counted without an audio device. The test keeps a share of the engine to inspect it afterwards.
class SoundFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = &core::installTempHome();
    engine = std::make_shared<testing::RecordingEngine>();
    core::Container::global().override<AudioEngine>(engine);
  }
  // Links the given font in under the asset name the service looks for. The old link has to go
  // first, because create_symlink fails on an existing path and the preset test calls this twice
  // in one home; remove deletes the link, not the font it points to.
  std::shared_ptr<SoundFontService> serviceWith(const std::filesystem::path& font) {
    const auto data = home->root() / "program-data";
    std::filesystem::create_directories(data / "assets" / "sounds");
    std::filesystem::remove(data / kSoundFontAsset);
    std::filesystem::create_symlink(font, data / kSoundFontAsset);
    return std::make_shared<SoundFontService>(data);
  }
  core::TempHome* home = nullptr;
  std::shared_ptr<testing::RecordingEngine> engine;
};

TEST_F(SoundFontTest, PresetsOfBothDebianFontsAndTheirFallBacks) {
  for (const char* font : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"}) {
    auto service = serviceWith(font);
    core::runUntilComplete(service->init());
    ASSERT_TRUE(service->initialized()) << font;
    const auto& list = service->presetList();
    const auto& s = service->presets();
    // The slots hold positions in presetList, not program numbers, so each is looked up before its
    // program is compared.
    EXPECT_EQ(list[static_cast<std::size_t>(s.guitar)].program, 24) << font;
    EXPECT_EQ(list[static_cast<std::size_t>(s.guitar)].bank, 0) << font;
    EXPECT_EQ(list[static_cast<std::size_t>(s.piano)].program, 1) << font;
    EXPECT_EQ(list[static_cast<std::size_t>(s.banjo)].program, 105) << font;
    EXPECT_EQ(s, choosePresets(list));
  }
  // Without bank-0 guitar: the first program-24 preset of any bank; without any: preset 0.
  EXPECT_EQ(choosePresets({{0, 0}, {8, 24}, {16, 25}}).guitar, 1);
  EXPECT_EQ(choosePresets({{0, 0}, {8, 24}, {16, 25}}).ukulele, 1);
  // Mandolin takes the program-25 entry at index 2 although its bank is 16, so a match outside
  // bank 0 is accepted here too.
  EXPECT_EQ(choosePresets({{0, 0}, {8, 24}, {16, 25}}).mandolin, 2);
  EXPECT_EQ(choosePresets({{0, 3}}).guitar, 0);
  EXPECT_EQ(choosePresets({{0, 3}, {0, 24}}).ukulele, 1);
}

TEST_F(SoundFontTest, WithoutTheFontInitFailsAndTheNextCallTriesAgain) {
  const auto data = home->root() / "empty-data";
  // No download source is passed, so with the asset absent there is nothing to fall back on and
  // init must fail.
  SoundFontService service(data);
  EXPECT_THROW(core::runUntilComplete(service.init()), core::StateError);
  ASSERT_TRUE(service.lastError());
  EXPECT_NE(service.lastError()->find("Failed to initialise the synthesizer"), std::string::npos);
  std::filesystem::create_directories(data / "assets" / "sounds");
  std::filesystem::create_symlink("/usr/share/sounds/sf2/TimGM6mb.sf2", data / kSoundFontAsset);
  // The same object is used again: a failed init must not leave its result behind for later calls,
  // and success must clear the stored error.
  core::runUntilComplete(service.init());
  EXPECT_TRUE(service.initialized());
  EXPECT_FALSE(service.lastError());
}

TEST_F(SoundFontTest, AStrumSoundsEveryNoteAfterItsGapAndRingsOut) {
  auto service = serviceWith("/usr/share/sounds/sf2/TimGM6mb.sf2");
  core::runUntilComplete(service->init());
  const auto buffer = core::runUntilComplete(renderStrum(*service, {48, 52}, service->presets().guitar));
  const std::size_t blocks = buffer.size() / (2 * kSynthBlock);
  // Two notes have one gap between them. A block lasts 256 / 44100 s, about 5.8 ms, so 80 ms
  // rounds up to 14 blocks and 99 ms to 18, before the tail of 520.
  EXPECT_GE(blocks, 14u + 520u);
  EXPECT_LE(blocks, 18u + 520u);
  // Sound starts at once and is still there after the second note.
  float early = 0, later = 0;
  // Samples are interleaved, hence the factor 2: this scans the first 100 ms, and the next loop
  // scans from 1.0 to 1.1 s, well after the second note's start.
  for (std::size_t i = 0; i < 2 * 4410; ++i) early = std::max(early, std::abs(buffer[i]));
  for (std::size_t i = 2 * 44100; i < 2 * 48510; ++i) later = std::max(later, std::abs(buffer[i]));
  EXPECT_GT(early, 0.01f);
  EXPECT_GT(later, 0.001f);

  // A chord struck at once: 1.8 to 2.2 s rounded up to blocks, plus 120 blocks, at most 520.
  const auto strike = core::runUntilComplete(renderChordStrike(*service, {60, 64, 67}, service->presets().piano));
  const std::size_t strikeBlocks = strike.size() / (2 * kSynthBlock);
  // 1.8 s is 79380 frames, or 310.08 blocks, rounded up to 311. The longest case, 2.2 s, gives 379
  // + 120 = 499 blocks, which stays below the cap.
  EXPECT_GE(strikeBlocks, 311u + 120u);
  EXPECT_LE(strikeBlocks, 520u);
  float first = 0;
  // One block is enough to look at, since all notes start together with no gap before them.
  for (std::size_t i = 0; i < 2 * kSynthBlock; ++i) first = std::max(first, std::abs(strike[i]));
  EXPECT_GT(first, 0.001f);

  // The player keeps a reference to the synth it is built with, so this service is registered
  // before the player is asked for.
  core::Container::global().override<SoundFontService>(service);
  auto& player = chordPreviewPlayer();
  core::runUntilComplete(player.playChordPreview({-1, 3, 2, 0, 1, 0}, 1, "guitar_standard"));
  EXPECT_FALSE(player.state().busy);
  EXPECT_TRUE(player.state().available);
  ASSERT_EQ(engine->plays.size(), 1u);
  EXPECT_EQ(engine->plays[0].name, "chord-preview.pcm");
  core::runUntilComplete(player.playPianoVoicing({60, 64, 67}));
  core::runUntilComplete(player.playMidiNotes({}));  // nothing to sound
  // One play from the chord preview and one from the piano voicing; the empty list added none.
  EXPECT_EQ(engine->plays.size(), 2u);
  EXPECT_TRUE(player.state().available);
  core::runUntilComplete(player.dispose());
}

// GLib returns a newly allocated lower-case hex string, the form the download source expects,
// which is copied and then released with g_free. Passing the size keeps zero bytes in the font
// data from ending the input early.
std::string sha256Of(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

TEST_F(SoundFontTest, AMissingFontIsDownloadedVerifiedAndReusedWithoutTheNetwork) {
  std::ifstream in("/usr/share/sounds/sf2/TimGM6mb.sf2", std::ios::binary);
  // Stream-buffer iterators copy the bytes raw; formatted reading would skip whitespace and change
  // the digest.
  const std::string font((std::istreambuf_iterator<char>(in)), {});
  core::LoopbackWebSite host;
  const auto path = "/files/audio/FluidR3Mono_GM2_v1.SF2";
  host.answers[path] = {.body = font};
  SoundFontService service(home->root() / "no-assets", {host.base + path, sha256Of(font)});
  std::vector<double> progress;
  auto c = service.downloadProgress().watch([&](const std::optional<double>& p) {
    // The state returns to empty when the download ends, so empty values are skipped and the last
    // entry is the final fraction.
    if (p) progress.push_back(*p);
  });
  core::runUntilComplete(service.init());
  EXPECT_TRUE(service.initialized());
  EXPECT_EQ(std::filesystem::file_size(service.downloadedFile()), font.size());
  EXPECT_FALSE(std::filesystem::exists(service.downloadedFile().string() + ".part"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_FALSE(service.downloadProgress().state());
  // The watcher writes into progress, which is destroyed before the service, so it is detached
  // first.
  c.disconnect();
  // A second service finds the verified copy without asking the host.
  const auto requests = host.requests;
  // A new object carries no memory of the first download, so it must recognise the installed copy
  // from what was stored on disk.
  SoundFontService again(home->root() / "no-assets", {host.base + path, sha256Of(font)});
  core::runUntilComplete(again.init());
  EXPECT_EQ(host.requests, requests);
}

TEST_F(SoundFontTest, AWrongDigestOrAMissingFileFailsWithItsTextAndLeavesNothing) {
  core::LoopbackWebSite host;
  host.answers["/files/audio/FluidR3Mono_GM2_v1.SF2"] = {.body = "not a sound font"};
  const std::string wrong(64, '0');
  SoundFontService mismatch(home->root() / "no-assets", {host.base + "/files/audio/FluidR3Mono_GM2_v1.SF2", wrong});
  try {
    core::runUntilComplete(mismatch.download());
    // Reached when nothing was thrown. The explicit catch is there because the message is checked,
    // which EXPECT_THROW alone would not do.
    ADD_FAILURE() << "no failure";
  } catch (const core::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("SHA-256 mismatch \u2014 expected " + wrong + ", got " + sha256Of("not a sound font")),
              std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(mismatch.downloadedFile()));
  EXPECT_FALSE(std::filesystem::exists(mismatch.downloadedFile().string() + ".part"));
  // The host has no answer for this path and replies 404, so the failure comes from the status,
  // before any digest matters.
  SoundFontService missing(home->root() / "no-assets", {host.base + "/elsewhere.sf2", wrong});
  try {
    core::runUntilComplete(missing.download());
    ADD_FAILURE() << "no failure";
  } catch (const core::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("SoundFontService: HTTP 404 for " + host.base + "/elsewhere.sf2"), std::string::npos);
  }
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  // A key that was never written counts as false, so this holds as long as neither failed download
  // marked itself done.
  EXPECT_FALSE(store->read<bool>(kSoundFontDoneKey).value_or(false));
}

}  // namespace
}  // namespace qzv::audio
