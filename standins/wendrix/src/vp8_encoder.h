#pragma once
// One VP8 encoder in realtime mode, made for the size of the pictures it gets
// and made anew when that size changes. Large pictures are encoded on two
// threads when the process's own cores leave two free beyond capture, else on
// one (encoder_threads.h).

#include <cstdint>
#include <string>
#include <vector>

#include <vpx/vpx_encoder.h>

namespace wendrix {

struct EncoderSettings {
    unsigned targetKbps = 8000;
    unsigned maxQuantizer = 56;
    bool screencast = true;
    bool periodicKeyframes = true;
    bool errorResilient = true;
    bool operator==(EncoderSettings const&) const = default;
};

class Vp8Encoder {
public:
    Vp8Encoder() = default;
    ~Vp8Encoder();
    Vp8Encoder(Vp8Encoder const&) = delete;
    Vp8Encoder& operator=(Vp8Encoder const&) = delete;

    struct Result {
        bool ok = true;
        bool keyframe = false;
        std::string error;
    };

    // Encodes `image`; `out` receives the frame's bytes (empty when rate
    // control dropped it) and keeps its capacity between calls. `ptsMs` must grow.
    Result encode(vpx_image_t* image, std::int64_t ptsMs, bool forceKeyframe, EncoderSettings const& settings,
                  std::vector<std::uint8_t>& out);

    // The threads the encoder was made with; 0 before the first picture.
    unsigned threads() const { return open_ ? config_.g_threads : 0; }

private:
    bool open(unsigned width, unsigned height, EncoderSettings const& settings, std::string& error);
    void close();
    void configure(EncoderSettings const& settings);

    vpx_codec_ctx_t codec_{};
    vpx_codec_enc_cfg_t config_{};
    bool open_ = false;
    EncoderSettings applied_;
};

} // namespace wendrix
