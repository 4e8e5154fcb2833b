// PNG decoding of whatever stands in the image's place.
#include "FuzzFile.h"
#include "ofImage.h"
#include "ofLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFile file;
    static const bool quiet = (ofSetLogLevel(OF_LOG_SILENT), true);
    (void)quiet;
    ofImage image;
    if (image.load(file.write(data, size))) {
        // The pixel buffer must hold exactly width x height x channels values, so a 4 x 2 colour
        // image needs 24. A mismatch aborts, which the fuzzer records as a crash.
        const std::size_t channels = image.getImageType() == OF_IMAGE_GRAYSCALE ? 1 : image.getImageType() == OF_IMAGE_COLOR ? 3 : 4;
        if (image.getPixels().size() != std::size_t(image.getWidth()) * std::size_t(image.getHeight()) * channels) std::abort();
    }
    return 0;
}
