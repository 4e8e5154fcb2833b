// MPEG audio decoding of whatever stands in the music's place.
#include "FuzzFile.h"
#include "ofLog.h"
#include "ofSoundPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFile file;
    static const bool quiet = (ofSetLogLevel(OF_LOG_SILENT), true);
    (void)quiet;
    ofSoundPlayer player;
    if (player.load(file.write(data, size))) {
        if (player.getChannels() != 2 || player.getSampleRate() <= 0 || player.getSamples().empty()) std::abort();
    }
    return 0;
}
