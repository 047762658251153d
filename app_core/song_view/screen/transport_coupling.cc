// The song view's side of the playback transport.
#include "song_view/screen/transport_coupling.h"

#include <algorithm>
#include <cmath>

namespace qzv::song_view {

// Pure arithmetic converts between scroll offsets, page indexes and song progress, and small
// adapters pass the outcome to the transport or the page request. The offset lookup takes its page
// count and the last page's start from the other two geometry functions, so the three have to
// change together.
int pageCountFor(double maxExtent, double pageExtent) {
  if (maxExtent <= 0 || pageExtent <= 0) return 1;
  return static_cast<int>(std::ceil(maxExtent / pageExtent)) + 1;
}

double pageScrollOffset(int index, double maxExtent, double pageExtent) {
  if (maxExtent <= 0 || pageExtent <= 0) return 0;
  return std::clamp(index * pageExtent, 0.0, maxExtent);
}

int pageIndexForOffset(double offset, double maxExtent, double pageExtent) {
  const int count = pageCountFor(maxExtent, pageExtent);
  if (count < 2 || pageExtent <= 0) return 0;
  const double i = std::floor(offset / pageExtent);
  // Compared as a double before the cast, so a huge quotient cannot overflow int.
  if (i >= count - 1) return count - 1;
  if (i < 0) return 0;
  // With extent 1000 and pages of 400 the last page starts at 1000, not 1200: offset 999.6 floors
  // to 2 but counts as page 3.
  if (offset >= pageScrollOffset(count - 1, maxExtent, pageExtent) - 0.5) return count - 1;
  return static_cast<int>(i);
}

int progressToPageIndex(int pageCount, double progress) {
  const int m = std::max(pageCount, 1);
  if (progress >= 1) return m - 1;
  const int i = static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * m));
  // A progress just below 1 can round up to m in the product, hence the second clamp.
  return std::clamp(i, 0, m - 1);
}

double pageIndexToProgress(int index, int pageCount) {
  const int m = std::max(pageCount, 1);
  return static_cast<double>(std::clamp(index, 0, m - 1)) / m;
}

void setSheetPagePosition(core::TheaterPageRequest& pages, int pageCount, int pageIndex) {
  pages.publishPagePosition(pageIndex, pageCount);
}

bool linkedAudioCarriesSong(const audio::MediaPlaybackState& media) {
  return media.phase == audio::MediaPlaybackPhase::playing && media.link && media.link->followSongState;
}

void stopAutoscrollUnlessAudioPlays(audio::PlaybackTransport& transport, const audio::MediaPlaybackState& media,
                                    bool viewShown) {
  if (!viewShown || linkedAudioCarriesSong(media)) return;
  transport.stop(transport.state().settings.autoScrollback);
}

std::optional<double> mirroredScrollOffset(double sourceOffset, double sourceMax, double targetOffset, double targetMax) {
  // The negated comparisons turn NaN away as well.
  if (!(sourceMax > 0) || !(targetMax > 0)) return std::nullopt;
  const double target = std::clamp(std::clamp(sourceOffset / sourceMax, 0.0, 1.0) * targetMax, 0.0, targetMax);
  if (std::abs(target - targetOffset) <= 2) return std::nullopt;
  return target;
}

void syncToLeaderPosition(audio::PlaybackTransport& transport, double leaderPosition) {
  // std::clamp would let NaN through, so a non-finite position becomes 0 first.
  const double p = std::isfinite(leaderPosition) ? std::clamp(leaderPosition, 0.0, 1.0) : 0.0;
  transport.setProgress(p);
  transport.setDetachedFromLeader(false);
}

}  // namespace qzv::song_view
