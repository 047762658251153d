// What every view of the song uses to talk back to the playback transport: reporting a position
// without seeking, stopping at the end unless the linked audio carries the song on, the page
// geometry of a scroll view (a page is a screenful, or half of one in the half-page modes) and the
// maps between progress and page index, and publishing the page position the playback strip shows.
#pragma once

#include <optional>

#include "audio/linked_audio_player.h"
#include "audio/playback_transport.h"
#include "core/app_state.h"

namespace qzv::song_view {

// The page a scroll offset lies on. The page count is ceil(maxExtent / pageExtent) + 1 when both
// are positive (a last page that begins at the end), else 1; an offset within half a pixel of the
// last page's offset counts as the last page.
int pageIndexForOffset(double offset, double maxExtent, double pageExtent);
// The number of pages the geometry gives.
int pageCountFor(double maxExtent, double pageExtent);
// The offset of page n: clamp(n × pageExtent, 0, maxExtent); 0 without a positive geometry.
double pageScrollOffset(int index, double maxExtent, double pageExtent);

// The song's time split evenly over the pages (a count below 1 counts as 1): the page shown at
// progress p (the last from 1 on), and the progress at which a page begins.
int progressToPageIndex(int pageCount, double progress);
double pageIndexToProgress(int index, int pageCount);

// The page position of the shown view; nothing when both values hold already.
void setSheetPagePosition(core::TheaterPageRequest& pages, int pageCount, int pageIndex);

// True while the linked audio plays and carries the song's play state.
bool linkedAudioCarriesSong(const audio::MediaPlaybackState& media);

// The end of the song reached by a view: nothing when the view is no longer shown or the linked
// audio plays on with the song; else the transport stops, rewinding when the song scrolls back.
void stopAutoscrollUnlessAudioPlays(audio::PlaybackTransport& transport, const audio::MediaPlaybackState& media,
                                    bool viewShown = true);

// Scroll mirroring between the source editor and the sheet: the target's offset at the source's
// relative position (offset / maximum, clamped to 0..1, times the target's maximum); none when a
// maximum extent is not above 0 or the target already lies within 2 px of it.
std::optional<double> mirroredScrollOffset(double sourceOffset, double sourceMax, double targetOffset, double targetMax);

// Back to the live-session leader's last published position (clamped to 0..1): the position and a
// seek to it, and the device no longer counts as detached.
void syncToLeaderPosition(audio::PlaybackTransport& transport, double leaderPosition);

}  // namespace qzv::song_view
