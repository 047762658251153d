// Instrument sounds from a General MIDI sound font: the service that finds the font (the shipped
// asset, else a verified downloaded copy), creates the FluidSynth synthesizer without an audio
// driver of its own and picks the five presets; and the chord previews, which strum a voicing's
// notes into a stereo buffer and play it through the audio engine.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}
namespace qzv::chordpro {
struct TuningPreset;
}

typedef struct _GCancellable GCancellable;

namespace qzv::audio {

inline constexpr int kSynthRate = 44100;
inline constexpr int kSynthBlock = 256;
inline constexpr const char* kSoundFontAsset = "assets/sounds/FluidR3Mono_GM2.SF2";
inline constexpr const char* kSoundFontDoneKey = "soundfont_fluidr3_v1_done";

struct SoundFontPreset {
  int bank = 0;
  int program = 0;
};

struct PresetSlots {
  int guitar = 0, piano = 0, mandolin = 0, banjo = 0, ukulele = 0;
  bool operator==(const PresetSlots&) const = default;
};
PresetSlots choosePresets(const std::vector<SoundFontPreset>& presets);

struct SoundFontSynthState {
  bool busy = false;
  bool available = true;
  std::optional<std::string> error;
  bool operator==(const SoundFontSynthState&) const = default;
};

// Where a missing font is downloaded from, and the SHA-256 (64 lower-case hex digits) it must
// have: configuration; without an address there is no download.
struct SoundFontDownloadSource {
  std::string url;
  std::string sha256;
  std::chrono::milliseconds stallLimit{30000};
};

class SoundFontService {
 public:
  static std::shared_ptr<SoundFontService> create(core::Container&);
  // `assetsFolder` holds "assets/sounds/..." (the program's data folder).
  explicit SoundFontService(std::filesystem::path assetsFolder, SoundFontDownloadSource source = {});
  ~SoundFontService();

  // The verified download: made when none is installed ("soundfonts/FluidR3Mono_GM2.SF2" of the
  // application-data folder, the preference "soundfont_fluidr3_v1_done").
  core::Task<std::filesystem::path> download();
  core::Task<bool> isDownloadComplete();
  std::filesystem::path downloadedFile() const;
  void cancelDownload();
  // None while no download runs; the fraction received while one does.
  core::Notifier<std::optional<double>>& downloadProgress() { return progress_; }

  // Finds the font, starts the audio engine and the synthesizer; concurrent first calls share one.
  core::Task<void> init();
  bool initialized() const { return initialized_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const PresetSlots& presets() const { return slots_; }
  const std::vector<SoundFontPreset>& presetList() const { return presetList_; }
  // The font file to load: the asset, else the installed download.
  core::Task<std::filesystem::path> soundFontFile();

  // The synthesizer (FluidSynth) as the previews use it.
  void allNotesOff();
  void selectPreset(int presetIndex);
  void noteOn(int note, int velocity);
  // Renders one block of 256 frames, interleaved stereo, appended to `out`.
  void renderBlock(std::vector<float>& out);

 private:
  core::Task<void> doInit();
  std::filesystem::path assetsFolder_;
  SoundFontDownloadSource source_;
  core::Notifier<std::optional<double>> progress_{std::nullopt};
  GCancellable* cancellable_;
  bool initialized_ = false;
  bool engineStarted_ = false;
  std::optional<std::string> lastError_;
  struct Synth;
  std::unique_ptr<Synth> synth_;
  std::vector<SoundFontPreset> presetList_;
  PresetSlots slots_;
  std::optional<core::Completer<void>> pending_;
  std::vector<float> left_, right_;
};

SoundFontService& soundFontService();

// The MIDI notes of a fretted voicing (frets < 0 are muted strings) in a tuning.
std::vector<int> voicingMidiNotes(const std::vector<int>& frets, int baseFret, int capo,
                                  const chordpro::TuningPreset& tuning);
std::vector<int> openStringMidiNotes(const std::vector<int>& pitchClasses);

// A strum of the notes rendered by the synthesizer: gaps of 80..99 ms between notes, a tail of
// 520 blocks; interleaved stereo floats at 44.1 kHz.
core::Task<std::vector<float>> renderStrum(SoundFontService& synth, std::vector<int> notes, int presetIndex);

// A chord struck at once: each note (0..127) at a random velocity 90..114, sounding 1.8 to 2.2 s
// rounded up to whole blocks of 256 frames, plus 120 blocks, at most 520 blocks; interleaved stereo
// floats at 44.1 kHz.
core::Task<std::vector<float>> renderChordStrike(SoundFontService& synth, std::vector<int> notes, int presetIndex);

// Sounds chord previews; its state is what the play buttons show.
class ChordPreviewPlayer : public core::Notifier<SoundFontSynthState> {
 public:
  static std::shared_ptr<ChordPreviewPlayer> create(core::Container&);
  ChordPreviewPlayer(SoundFontService& synth, AudioEngine& engine);
  ~ChordPreviewPlayer() override;

  core::Task<void> playChordPreview(std::vector<int> frets, int baseFret, std::string tuningId, int capo = 0);
  // A chord of MIDI notes struck at once with the piano preset (the synth readied first); an empty
  // list plays nothing. Failures reach the caller and leave the state alone.
  core::Task<void> playMidiNotes(std::vector<int> notes);
  // The same for a piano voicing's play button: the state is busy meanwhile, and a failure makes
  // chord audio unavailable with its text.
  core::Task<void> playPianoVoicing(std::vector<int> notes);
  core::Task<void> playPcmBuffer(std::vector<float> buffer);
  core::Task<void> stopChordAudio();
  core::Task<void> dispose();

 private:
  core::Task<void> play(std::vector<int> notes, int preset, bool strike);
  SoundFontService& synth_;
  AudioEngine& engine_;
  bool acquired_ = false;
  std::optional<SoundHandle> source_;
  std::optional<VoiceHandle> voice_;
  core::Lifetime lifetime_;
};

ChordPreviewPlayer& chordPreviewPlayer();

}  // namespace qzv::audio
