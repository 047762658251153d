// libFuzzer target over what the lighting subsystem reads from outside: the three stored
// documents (a fixture's channel map, a scene's levels, a chase's steps, as synchronised rows
// bring them), set-list cue references and Art-Net destinations. Each document that reads is
// written back and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lighting/artnet/art_dmx.h"
#include "lighting/dmx_engine.h"
#include "lighting/dmx_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::lighting;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      qzv::database::DmxFixtureRow row;
      row.id = "f";
      row.channelCount = 8;
      row.channelMapJson = text;
      const auto fixture = fixtureFromRow(row);
      if (!fixture.channelMapUnreadable) {
        row.channelMapJson = encodeChannelMap(fixture.channels, fixture.unreadableChannelItems);
        (void)fixtureFromRow(row);
      }
      break;
    }
    case 1: {
      qzv::database::DmxSceneRow row;
      row.id = "s";
      row.valuesJson = text;
      const auto scene = sceneFromRow(row);
      if (!scene.valuesUnreadable) {
        row.valuesJson = encodeSceneValues(scene);
        (void)sceneFromRow(row);
      }
      break;
    }
    case 2: {
      qzv::database::DmxChaseRow row;
      row.id = "c";
      row.stepsJson = text;
      const auto chase = chaseFromRow(row);
      if (!chase.stepsUnreadable) {
        row.stepsJson = encodeChaseSteps(chase.steps, chase.unreadableStepItems);
        (void)chaseFromRow(row);
      }
      break;
    }
    case 3:
      if (auto cue = parseDmxCueRef(text)) (void)parseDmxCueRef(cue->storageText());
      break;
    case 4: (void)artnet::parseArtNetDestination(text); break;
  }
  return 0;
}
