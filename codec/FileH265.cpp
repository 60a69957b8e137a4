#include "codec/FileH265.h"

#include <sys/stat.h>

#include "codec/Decoder.h"
#include "codec/ExternDecoderH265.h"
#include "codec/LiveSources.h"

namespace BasicCodec {

CFileH265::CFileH265(CodecOpenParam *openParam) : CFileDecoder(openParam) {
    inputFormatName_ = "hevc";
}

CFileH265::~CFileH265() {
    // The demuxer may still read through the file while it is closed.
    CloseInput();
    file_.reset();
}

AVFormatContext *CFileH265::OpenInput(const char *path) {
    file_.reset(path ? std::fopen(path, "rb") : nullptr);
    // A directory opens for reading here but gives no bytes: it is no file to play.
    struct stat status {};
    if (file_ && (fstat(fileno(file_.get()), &status) != 0 || S_ISDIR(status.st_mode)))
        file_.reset();
    if (!file_)
        return nullptr;
    // The custom input over ReadSource, with the demuxer named: nothing is read at the open.
    return CBaseDecode::OpenInput(nullptr);
}

int CFileH265::ReadSource(uint8_t *buffer, int size) {
    if (!file_ || size <= 0)
        return -1;
    const size_t count = std::fread(buffer, 1, size_t(size), file_.get());
    return count > 0 ? int(count) : -1;
}

int CFileH265::FindStreams(AVFormatContext *context) {
    return FindRawVideoStream(context, AV_CODEC_ID_HEVC);
}

int CFileH265::OpenDecoders(AVFormatContext *context) {
    CloseDecoders();
    totalFrames_ = 0;
    AVCodecContext *codecContext = GetCodecContext(context, 0);
    if (codecContext) {
        std::unique_ptr<CDecoder> decoder;
        const bool video = codecContext->codec_type == AVMEDIA_TYPE_VIDEO;
        if (video && codecContext->codec_id == AV_CODEC_ID_HEVC) {
            if (codecContext->width == 0 && openParam_)
                codecContext->width = openParam_->width;
            if (codecContext->height == 0 && openParam_)
                codecContext->height = openParam_->height;
            auto library = std::make_unique<CExternDecoderH265>();
            library->SetWaitingForVps(false);  // the file starts with its parameter sets
            decoder = std::move(library);
        } else {
            decoder = std::make_unique<CDecoder>();
        }
        if (decoder->Open(codecContext) >= 0) {
            decoders_.resize(1);
            decoders_[0] = std::move(decoder);
            if (video)
                videoStreamIndex_ = 0;
        }
    }
    KeepTimes();
    return 1;
}

int CFileH265::SetPlayTime(double) { return 0; }

}  // namespace BasicCodec
