// The sound-font synthesizer (FluidSynth, rendering only) and the chord previews it sounds.
#include "audio/sound_font.h"

#include <fluidsynth.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <fstream>
#include <cmath>
#include <random>
#include <stdexcept>

#include "chordpro/music/tunings.h"
#include "audio/http_stream.h"
#include "audio/support.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/paths.h"
#include "core/report.h"
#include "core/timeout.h"
#include "diagnostics/log.h"

namespace qzv::audio {

namespace {



// The position of the first match in the list, or -1. Without a bank, any bank will do.
int firstOf(const std::vector<SoundFontPreset>& presets, int program, std::optional<int> bank) {
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i].program == program && (!bank || presets[i].bank == *bank)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// The slots are positions in the list, not program numbers. With (bank 0, program 1), (8, 24) and
// (0, 24) the piano is 0, the guitar 2 and the ukulele 1, while mandolin and banjo fall back to
// the guitar's 2. An empty list gives 0 throughout, which selectPreset has to tolerate.
PresetSlots choosePresets(const std::vector<SoundFontPreset>& p) {
  auto preferBank0 = [&](int program) {
    int i = firstOf(p, program, 0);
    if (i < 0) i = firstOf(p, program, std::nullopt);
    return i < 0 ? 0 : i;
  };
  PresetSlots s;
  s.guitar = preferBank0(24);
  s.piano = preferBank0(1);
  // Reads the guitar's slot, so that one must be chosen before the three below.
  auto orGuitar = [&](int i) { return i < 0 ? s.guitar : i; };
  s.mandolin = orGuitar(firstOf(p, 25, 16));
  s.banjo = orGuitar(firstOf(p, 105, 0));
  s.ukulele = orGuitar(firstOf(p, 24, 8));
  return s;
}

namespace {

// FluidSynth (with the sound and codec libraries it brings, about 30) is loaded when a synthesizer
// is first made, not with the program, which would load them all at start-up.
struct LibFluidSynth {
  // Null means the library is not usable; `fluid` checks this before it hands out the function
  // pointers.
  void* handle = nullptr;
  // The pointer types come from the FluidSynth header, so a call with wrong arguments still fails
  // to compile although nothing is linked.
  decltype(&new_fluid_settings) newSettings = nullptr;
  decltype(&delete_fluid_settings) deleteSettings = nullptr;
  decltype(&fluid_settings_setint) settingsSetInt = nullptr;
  decltype(&fluid_settings_setnum) settingsSetNum = nullptr;
  decltype(&new_fluid_synth) newSynth = nullptr;
  decltype(&delete_fluid_synth) deleteSynth = nullptr;
  decltype(&fluid_synth_set_gain) setGain = nullptr;
  decltype(&fluid_synth_sfload) sfload = nullptr;
  decltype(&fluid_synth_get_sfont_by_id) sfontById = nullptr;
  decltype(&fluid_sfont_iteration_start) sfontIterationStart = nullptr;
  decltype(&fluid_sfont_iteration_next) sfontIterationNext = nullptr;
  decltype(&fluid_preset_get_banknum) presetBank = nullptr;
  decltype(&fluid_preset_get_num) presetNum = nullptr;
  decltype(&fluid_synth_all_sounds_off) allSoundsOff = nullptr;
  decltype(&fluid_synth_program_select) programSelect = nullptr;
  decltype(&fluid_synth_noteon) noteOn = nullptr;
  decltype(&fluid_synth_write_float) writeFloat = nullptr;
};

// The binding stops at the first symbol that is missing, so the callback answers true only when
// every pointer is set. A new function needs both a field above and a line here.
LibFluidSynth loadFluidSynth() {
  LibFluidSynth l;
  l.handle = openRuntimeLibrary({"libfluidsynth.so.3", "libfluidsynth.so"}, [&l](void* h) {
    return bindSymbol(h, l.newSettings, "new_fluid_settings") &&
           bindSymbol(h, l.deleteSettings, "delete_fluid_settings") &&
           bindSymbol(h, l.settingsSetInt, "fluid_settings_setint") &&
           bindSymbol(h, l.settingsSetNum, "fluid_settings_setnum") &&
           bindSymbol(h, l.newSynth, "new_fluid_synth") &&
           bindSymbol(h, l.deleteSynth, "delete_fluid_synth") &&
           bindSymbol(h, l.setGain, "fluid_synth_set_gain") &&
           bindSymbol(h, l.sfload, "fluid_synth_sfload") &&
           bindSymbol(h, l.sfontById, "fluid_synth_get_sfont_by_id") &&
           bindSymbol(h, l.sfontIterationStart, "fluid_sfont_iteration_start") &&
           bindSymbol(h, l.sfontIterationNext, "fluid_sfont_iteration_next") &&
           bindSymbol(h, l.presetBank, "fluid_preset_get_banknum") &&
           bindSymbol(h, l.presetNum, "fluid_preset_get_num") &&
           bindSymbol(h, l.allSoundsOff, "fluid_synth_all_sounds_off") &&
           bindSymbol(h, l.programSelect, "fluid_synth_program_select") &&
           bindSymbol(h, l.noteOn, "fluid_synth_noteon") &&
           bindSymbol(h, l.writeFloat, "fluid_synth_write_float");
  });
  return l;
}

// Loaded once, by the first caller.
const LibFluidSynth& fluid() {
  // The result is kept even when loading failed: later calls raise the same error again without
  // another try.
  static const LibFluidSynth l = loadFluidSynth();
  if (!l.handle) throw std::runtime_error("the synthesizer (libfluidsynth) could not be loaded");
  return l;
}

}  // namespace

// Owns the FluidSynth objects. The synthesizer goes before its settings, because it uses them for
// as long as it lives. The null checks cover an initialisation that stopped halfway.
struct SoundFontService::Synth {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  int sfontId = -1;
  ~Synth() {
    if (synth) fluid().deleteSynth(synth);
    if (settings) fluid().deleteSettings(settings);
  }
};

std::shared_ptr<SoundFontService> SoundFontService::create(core::Container&) {
  return std::make_shared<SoundFontService>(programFolder() / "data");
}

SoundFontService::SoundFontService(std::filesystem::path assetsFolder, SoundFontDownloadSource source)
    : assetsFolder_(std::move(assetsFolder)), source_(std::move(source)), cancellable_(g_cancellable_new()) {}

// Cancelling first ends a transfer that still runs. The engine is released only if initialisation
// got as far as acquiring it, so the two stay paired.
SoundFontService::~SoundFontService() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (engineStarted_) releaseAudioEngine();
}

// Creates the folder on each call, so the callers can write the file or its partial copy straight
// away. Raises when the folder cannot be made.
std::filesystem::path SoundFontService::downloadedFile() const {
  const auto folder = core::paths().applicationSupportDirectory() / "soundfonts";
  std::filesystem::create_directories(folder);
  return folder / "FluidR3Mono_GM2.SF2";
}

// The file alone is not enough: the stored mark is set only after the checksum matched and the
// file was moved into place. An error while looking for the file counts as no file.
core::Task<bool> SoundFontService::isDownloadComplete() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(downloadedFile(), ec)) co_return false;
  auto store = co_await core::PreferenceStore::obtain();
  co_return store->read<bool>(kSoundFontDoneKey).value_or(false);
}

// A cancelled GCancellable stays cancelled, so a fresh one takes its place; otherwise the next
// download would end at once.
void SoundFontService::cancelDownload() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
}

// Streams into a partial file, hashing as it goes, then checks the sum, renames the file and sets
// the mark, in that order. Returns at once when a finished download exists. The progress runs from
// 0 to 1 and is empty again at the end, after a failure too.
core::Task<std::filesystem::path> SoundFontService::download() {
  const auto target = downloadedFile();
  if (co_await isDownloadComplete()) co_return target;
  if (source_.url.empty()) throw core::StateError("SoundFontService: no download address is configured");
  // The partial file lies beside the target, so the rename stays within one file system and the
  // final name does not hold half a download. A leftover from an earlier try is deleted, as a
  // download starts from the beginning.
  const auto part = std::filesystem::path(target.string() + ".part");
  std::error_code ec;
  std::filesystem::remove(part, ec);
  progress_.set(0.0);
  SoupSession* session = soup_session_new();
  std::exception_ptr failure;
  // The failure is kept and raised only after the progress is cleared and the session let go, so
  // both ways out share the same clean-up.
  try {
    HttpStreamResponse r = co_await httpSend(session, cancellable_, "GET", source_.url, {}, std::nullopt, true);
    if (r.status != 200) {
      throw core::StateError("SoundFontService: HTTP " + std::to_string(r.status) + " for " + source_.url);
    }
    const auto declared = soup_message_headers_get_content_length(soup_message_get_response_headers(r.message));
    // The server may not declare a length, and then this fixed total is used: 62209811 bytes
    // received would show as 0.5. It only affects the progress, which is clamped to 1 if more
    // arrives.
    const double total = declared > 0 ? static_cast<double>(declared) : 124419622.0;
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    {
      // The stream lives only in this block, so its buffer is written out and the file closed
      // before the file is renamed.
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      double received = 0;
      try {
        for (;;) {
          // The limit applies to each chunk, not to the whole transfer: a slow download goes on as
          // long as something keeps arriving.
          auto read = core::withTimeout(readChunk(r.body, cancellable_), source_.stallLimit, core::clock(), "sound font");
          GBytes* b = co_await std::move(read);
          // Null means cancelled, while an empty chunk means the end of the data. Mixing them up
          // would send half a file on to the checksum.
          if (!b) throw core::StateError("SoundFontService: the download was cancelled");
          gsize n = 0;
          const auto* data = static_cast<const guchar*>(g_bytes_get_data(b, &n));
          if (n == 0) {
            g_bytes_unref(b);
            break;
          }
          out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
          g_checksum_update(sum, data, static_cast<gssize>(n));
          // The data pointer points into these bytes, so they are let go only after both the file
          // and the checksum have used them.
          g_bytes_unref(b);
          received += static_cast<double>(n);
          const double fraction = std::clamp(received / total, 0.0, 1.0);
          if (progress_.state() != fraction) progress_.set(fraction);
        }
      } catch (const core::TimeoutException&) {
        // The read that timed out is still waiting; cancelling ends it and leaves a fresh
        // cancellable for the next try.
        cancelDownload();
        g_checksum_free(sum);
        throw core::StateError("SoundFontService: no data for " + std::to_string(source_.stallLimit.count() / 1000) +
                               " s from " + source_.url);
      } catch (...) {
        g_checksum_free(sum);
        throw;
      }
    }
    // The text belongs to the checksum object, so it is copied before that is freed. GLib gives it
    // in lower-case hex and the comparison is exact, so the configured sum must be lower-case too.
    const std::string got = g_checksum_get_string(sum);
    g_checksum_free(sum);
    if (got != source_.sha256) {
      std::filesystem::remove(part, ec);
      throw core::StateError("SoundFontService: SHA-256 mismatch \u2014 expected " + source_.sha256 + ", got " + got +
                             ". The file at " + source_.url + " may be wrong or corrupt.");
    }
    std::filesystem::remove(target, ec);
    std::filesystem::rename(part, target);
    auto store = co_await core::PreferenceStore::obtain();
    // The mark comes last: if the program ends between the rename and this write, the next call
    // downloads again instead of trusting an unmarked file.
    co_await store->setBool(kSoundFontDoneKey, true);
    progress_.set(1.0);
  } catch (...) {
    failure = std::current_exception();
  }
  progress_.set(std::nullopt);
  g_object_unref(session);
  if (failure) std::rethrow_exception(failure);
  co_return target;
}

SoundFontService& soundFontService() { return core::Container::global().get<SoundFontService>(); }

// A sound font delivered with the program wins, and then nothing is downloaded.
core::Task<std::filesystem::path> SoundFontService::soundFontFile() {
  const auto asset = assetsFolder_ / kSoundFontAsset;
  std::error_code ec;
  if (std::filesystem::is_regular_file(asset, ec)) co_return asset;
  // The installed download when there is one, else a new one.
  co_return co_await download();
}

core::Task<void> SoundFontService::init() {
  if (initialized_) co_return;
  // A second caller during the first initialisation waits for it instead of starting another.
  if (pending_) {
    // The future is taken before waiting, because the first caller empties `pending_` before it
    // completes.
    auto future = pending_->future();
    co_await future;
    co_return;
  }
  pending_.emplace();
  // A copy, so that the waiting callers can still be answered once `pending_` is empty.
  core::Completer<void> done = *pending_;
  std::exception_ptr failure;
  try {
    co_await doInit();
  } catch (...) {
    failure = std::current_exception();
  }
  // Emptied before the waiters are woken: one that calls init again after a failure then starts a
  // new attempt instead of waiting on a finished one.
  pending_.reset();
  if (failure) {
    done.completeError(failure);
    std::rethrow_exception(failure);
  }
  done.complete();
}

// Builds everything in a local synthesizer and puts it into the members at the end, so a failed
// attempt leaves the service uninitialised and open to another try. The error text is kept in
// `lastError_` and raised as well.
core::Task<void> SoundFontService::doInit() {
  lastError_.reset();
  try {
    const auto file = co_await soundFontFile();
    // Remembered across failed attempts, so a retry does not acquire the engine a second time
    // against the single release in the destructor.
    if (!engineStarted_) {
      co_await acquireAudioEngine();
      engineStarted_ = true;
    }
    auto synth = std::make_unique<Synth>();
    synth->settings = fluid().newSettings();
    // The settings must be made before newSynth, which reads the sample rate when it creates the
    // synthesizer. The rate has to match the one given to the engine at playback.
    fluid().settingsSetNum(synth->settings, "synth.sample-rate", kSynthRate);
    fluid().settingsSetInt(synth->settings, "synth.polyphony", 96);
    fluid().settingsSetInt(synth->settings, "synth.reverb.active", 0);
    fluid().settingsSetInt(synth->settings, "synth.chorus.active", 0);
    synth->synth = fluid().newSynth(synth->settings);
    if (!synth->synth) throw core::StateError("the synthesizer could not be created");
    fluid().setGain(synth->synth, 1.0f);
    // The 0 tells FluidSynth not to assign presets to the channels itself; selectPreset does that
    // before notes are played.
    synth->sfontId = fluid().sfload(synth->synth, file.c_str(), 0);
    if (synth->sfontId == FLUID_FAILED) throw core::StateError("the sound font could not be loaded");
    std::vector<SoundFontPreset> list;
    fluid_sfont_t* sfont = fluid().sfontById(synth->synth, synth->sfontId);
    // The iteration keeps its position inside the sound font, so it must be reset before the first
    // preset is asked for.
    fluid().sfontIterationStart(sfont);
    while (fluid_preset_t* p = fluid().sfontIterationNext(sfont)) {
      list.push_back(SoundFontPreset{fluid().presetBank(p), fluid().presetNum(p)});
    }
    presetList_ = std::move(list);
    slots_ = choosePresets(presetList_);
    // renderBlock writes one block straight into these two buffers, so they must hold kSynthBlock
    // samples each.
    left_.assign(kSynthBlock, 0.0f);
    right_.assign(kSynthBlock, 0.0f);
    synth_ = std::move(synth);
    initialized_ = true;
  } catch (...) {
    synth_.reset();
    lastError_ = "Failed to initialise the synthesizer and sound engine: " + failureText(std::current_exception());
    throw core::StateError(*lastError_);
  }
}

// Channel -1 means all channels. The voices are cut at once, without their release.
void SoundFontService::allNotesOff() {
  if (synth_) fluid().allSoundsOff(synth_->synth, -1);
}

// The index is a position in the preset list and is clamped into it: -1 picks the first, and 200
// in a list of 128 picks the last. The empty list is handled first, as there would be no valid
// range to clamp to. Channel 0 is the one noteOn plays on.
void SoundFontService::selectPreset(int index) {
  if (!synth_ || presetList_.empty()) return;
  const auto& p = presetList_[static_cast<std::size_t>(std::clamp<int>(index, 0, static_cast<int>(presetList_.size()) - 1))];
  fluid().programSelect(synth_->synth, 0, static_cast<unsigned>(synth_->sfontId), static_cast<unsigned>(p.bank),
                             static_cast<unsigned>(p.program));
}

// The velocity stays at 1 or above because a MIDI note-on with velocity 0 means note-off.
void SoundFontService::noteOn(int note, int velocity) {
  if (synth_) fluid().noteOn(synth_->synth, 0, std::clamp(note, 0, 127), std::clamp(velocity, 1, 127));
}

// Moves the synthesizer on by one block and appends it as left and right samples in turn, 2 *
// kSynthBlock values. Without a synthesizer nothing is appended.
void SoundFontService::renderBlock(std::vector<float>& out) {
  if (!synth_) return;
  fluid().writeFloat(synth_->synth, kSynthBlock, left_.data(), 0, 1, right_.data(), 0, 1);
  for (int i = 0; i < kSynthBlock; ++i) {
    out.push_back(left_[static_cast<std::size_t>(i)]);
    out.push_back(right_[static_cast<std::size_t>(i)]);
  }
}

// Turns the strings' pitch classes, which carry no octave, into MIDI notes by taking the one
// closest to standard guitar tuning. A first string tuned to D (2) lies 10 above E (4), so it goes
// down: 40 + 10 - 12 = 38. Strings after the sixth are measured from the high E, 64.
std::vector<int> openStringMidiNotes(const std::vector<int>& pitchClasses) {
  static constexpr int kRef[] = {4, 9, 2, 7, 11, 4};
  static constexpr int kNote[] = {40, 45, 50, 55, 59, 64};
  std::vector<int> out;
  for (std::size_t j = 0; j < pitchClasses.size(); ++j) {
    const int r = j < 6 ? kRef[j] : 4;
    const int R = j < 6 ? kNote[j] : 64;
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again to land in 0 to 11. Up to 6 semitones go upwards, 7 and more go down instead.
    const int d = ((pitchClasses[j] - r) % 12 + 12) % 12;
    out.push_back(std::clamp(d < 7 ? R + d : R + d - 12, 0, 127));
  }
  return out;
}

// One note for each string that sounds; muted strings are left out, so a position in the result is
// not a string number.
std::vector<int> voicingMidiNotes(const std::vector<int>& frets, int baseFret, int capo,
                                  const chordpro::TuningPreset& tuning) {
  const auto base = openStringMidiNotes(tuning.openNotes);
  std::vector<int> notes;
  for (std::size_t j = 0; j < frets.size(); ++j) {
    const int f = frets[j];
    if (f < 0) continue;
    // A voicing may have more strings than the tuning; those count from 60.
    const int b = j < base.size() ? base[j] : 60;
    int shift = tuning.octaveShift;
    if (tuning.stringOctaveShifts && j < tuning.stringOctaveShifts->size()) shift += (*tuning.stringOctaveShifts)[j];
    // Frets count from the base fret, open strings do not: on a string at 40 with base fret 5 and
    // capo 2, fret 1 gives 40 + 5 + 2 = 47 and fret 0 gives 42. Octave shifts of the tuning and of
    // the string add up.
    notes.push_back(std::clamp(b + (f > 0 ? f + baseFret - 1 : 0) + capo + shift * 12, 0, 127));
  }
  return notes;
}

namespace {

// Renders `blocks` blocks, returning to the main loop whenever it has held it for 8 ms.
core::Task<void> renderYielding(SoundFontService& synth, std::vector<float>& out, int blocks,
                                std::chrono::steady_clock::time_point& lastYield) {
  for (int b = 0; b < blocks; ++b) {
    synth.renderBlock(out);
    if (std::chrono::steady_clock::now() - lastYield > std::chrono::milliseconds(8)) {
      co_await core::sleepFor(std::chrono::milliseconds(0));
      // Read after the pause, so time spent elsewhere on the loop does not count. The caller owns
      // the value, so the 8 ms run on across several calls.
      lastYield = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace

// Plays the notes one after another into a stereo buffer: each gap is rendered before the next
// note starts, and the tail lets the strings ring out. Gaps and velocities vary a little at
// random, so two strums of one chord differ.
core::Task<std::vector<float>> renderStrum(SoundFontService& synth, std::vector<int> notes, int presetIndex) {
  std::random_device seed;
  std::mt19937 random(seed());
  auto upTo = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };
  std::vector<int> gaps;
  int total = 0;
  for (std::size_t j = 1; j < notes.size(); ++j) {
    const double ms = 80 + upTo(19);
    // Rounded up to whole blocks, at least one, because a note can only start between blocks. At
    // 44100 Hz with blocks of 512 frames, for example, 80 ms are 3528 frames and become 7 blocks.
    const int blocks = std::max(1, static_cast<int>(std::ceil(ms * kSynthRate / 1000.0 / kSynthBlock)));
    gaps.push_back(blocks);
    total += blocks;
  }
  // The tail grows with the chord: six notes give 1320 + 2800 = 4120 ms plus up to 199. The limit
  // of 520 blocks below bounds the work and memory for large chords.
  const double tailMs = 220.0 * static_cast<double>(notes.size()) + 2800 + upTo(199);
  const int tail = std::min(static_cast<int>(std::ceil(tailMs * kSynthRate / 1000.0 / kSynthBlock)) + 120, 520);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(total + tail) * kSynthBlock * 2);
  // Voices left over from the last preview would otherwise ring on into this buffer.
  synth.allNotesOff();
  synth.selectPreset(presetIndex);
  // Rendering runs on the event loop: it lets frames through after every second note, and
  // whenever it has held the loop for 8 ms.
  auto lastYield = std::chrono::steady_clock::now();
  for (std::size_t j = 0; j < notes.size(); ++j) {
    if (j > 0) co_await renderYielding(synth, out, gaps[j - 1], lastYield);
    // Later strings are struck more softly: the first gets 95 to 114, the sixth 85 to 104.
    synth.noteOn(notes[j], std::clamp(95 + upTo(19) - 2 * static_cast<int>(j), 70, 120));
    if (j % 2 == 1) {
      co_await core::sleepFor(std::chrono::milliseconds(0));
      lastYield = std::chrono::steady_clock::now();
    }
  }
  co_await renderYielding(synth, out, tail, lastYield);
  co_return out;
}

// Unlike the strum, all notes start before the first block is rendered, so they sound together.
// The length does not depend on their number: 1800 to 2199 ms plus 120 blocks, with the same limit
// of 520.
core::Task<std::vector<float>> renderChordStrike(SoundFontService& synth, std::vector<int> notes, int presetIndex) {
  std::random_device seed;
  std::mt19937 random(seed());
  auto upTo = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };
  const double ms = 1800.0 + upTo(399);
  const int blocks = std::min(static_cast<int>(std::ceil(ms * kSynthRate / 1000.0 / kSynthBlock)) + 120, 520);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(blocks) * kSynthBlock * 2);
  synth.allNotesOff();
  synth.selectPreset(presetIndex);
  for (const int note : notes) synth.noteOn(std::clamp(note, 0, 127), 90 + upTo(24));
  auto lastYield = std::chrono::steady_clock::now();
  co_await renderYielding(synth, out, blocks, lastYield);
  co_return out;
}

std::shared_ptr<ChordPreviewPlayer> ChordPreviewPlayer::create(core::Container& c) {
  auto player = std::make_shared<ChordPreviewPlayer>(c.get<SoundFontService>(), c.get<AudioEngine>());
  return player;
}

ChordPreviewPlayer::ChordPreviewPlayer(SoundFontService& synth, AudioEngine& engine) : synth_(synth), engine_(engine) {
  // Starts loading the synthesizer ahead of the first preview. A failure here only marks the
  // previews as unavailable, without an error text, and play tries again. The player is passed as
  // an argument because the lambda object is gone once the coroutine is suspended, and its
  // captures with it.
  lifetime_.spawn(
      [](ChordPreviewPlayer* self) -> core::Task<void> {
        try {
          co_await self->synth_.init();
        } catch (...) {
          auto s = self->state();
          s.available = false;
          s.error.reset();
          self->set(s);
        }
      }(this),
      "initSoundFontInBackground", "chord_audio");
}

ChordPreviewPlayer::~ChordPreviewPlayer() = default;

ChordPreviewPlayer& chordPreviewPlayer() { return core::Container::global().get<ChordPreviewPlayer>(); }

// A failure while preparing or playing ends up in the state's error and is not raised to the
// caller. An empty list of notes only makes sure the synthesizer is ready.
core::Task<void> ChordPreviewPlayer::play(std::vector<int> notes, int preset, bool strike) {
  set(SoundFontSynthState{.busy = true, .available = state().available});
  std::optional<std::string> failure;
  try {
    if (!synth_.initialized()) co_await synth_.init();
    // Asked for after init, because the preset slots are filled there. A strike uses the piano
    // whatever preset was passed.
    if (strike) preset = synth_.presets().piano;
    if (!notes.empty()) {
      co_await playPcmBuffer(strike ? co_await renderChordStrike(synth_, std::move(notes), preset)
                                    : co_await renderStrum(synth_, std::move(notes), preset));
    }
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (failure) {
    set(SoundFontSynthState{.busy = false, .available = false, .error = failure});
  } else {
    set(SoundFontSynthState{.busy = false, .available = state().available, .error = state().error});
  }
}

core::Task<void> ChordPreviewPlayer::playChordPreview(std::vector<int> frets, int baseFret, std::string tuningId,
                                                       int capo) {
  const auto tuning = chordpro::findTuning(tuningId);
  auto notes = voicingMidiNotes(frets, baseFret, capo, tuning);
  int preset = 0;
  if (synth_.initialized()) {
    const auto& s = synth_.presets();
    switch (tuning.instrument) {
      case chordpro::ChordInstrument::ukulele:
        preset = s.ukulele;
        break;
      case chordpro::ChordInstrument::mandolin:
        preset = s.mandolin;
        break;
      case chordpro::ChordInstrument::banjo:
        preset = s.banjo;
        break;
      default:
        preset = s.guitar;
    }
  }
  co_await play(std::move(notes), preset, false);
}

// Leaves the player's state alone, so unlike with play a failure is raised to the caller.
core::Task<void> ChordPreviewPlayer::playMidiNotes(std::vector<int> notes) {
  if (!synth_.initialized()) co_await synth_.init();
  if (notes.empty()) co_return;
  co_await playPcmBuffer(co_await renderChordStrike(synth_, std::move(notes), synth_.presets().piano));
}

core::Task<void> ChordPreviewPlayer::playPianoVoicing(std::vector<int> notes) {
  // The 0 has no effect, since a strike picks the piano itself.
  co_await play(std::move(notes), 0, true);
}

// Raises the samples and cuts them at full scale: 0.5 becomes 0.875, while 0.6 would be 1.05 and
// becomes 1. The last preview is stopped before the new one is loaded, so two do not overlap.
core::Task<void> ChordPreviewPlayer::playPcmBuffer(std::vector<float> buffer) {
  for (auto& v : buffer) v = std::clamp(v * 1.75f, -1.0f, 1.0f);
  co_await stopChordAudio();
  // Acquired at the first playback and held for the later ones, until dispose gives it back.
  if (!acquired_) {
    co_await acquireAudioEngine();
    acquired_ = true;
  }
  // Two channels, matching the left and right samples in turn that renderBlock writes. The source
  // is kept so that the next stop can dispose of it.
  source_ = co_await engine_.loadFloat("chord-preview.pcm", std::move(buffer), 2, kSynthRate);
  // The engine's volume stops at 1: the buffer was already raised.
  voice_ = engine_.play(*source_, 1.0, false);
}

core::Task<void> ChordPreviewPlayer::stopChordAudio() {
  // Both are taken out of the members before the first wait, so a second call that comes in
  // meanwhile finds nothing and does not dispose of the same sound twice.
  const auto voice = std::exchange(voice_, std::nullopt);
  const auto source = std::exchange(source_, std::nullopt);
  try {
    if (voice && engine_.isInitialized()) co_await engine_.stopVoice(*voice);
  } catch (...) {
    // A voice that ended by itself is no longer known to the engine.
  }
  // Separate from stopping the voice, so that a voice that has already ended does not keep its
  // sound from being freed.
  try {
    if (source && engine_.isInitialized()) co_await engine_.disposeSound(*source);
  } catch (...) {
    diagnostics::logToChannel("chord_audio", "midi stop / pcm cleanup failed", std::current_exception());
  }
}

core::Task<void> ChordPreviewPlayer::dispose() {
  co_await stopChordAudio();
  if (acquired_) {
    // Cleared first, so another dispose does not release the engine again, and a later playback
    // acquires it anew.
    acquired_ = false;
    releaseAudioEngine();
  }
}

}  // namespace qzv::audio
