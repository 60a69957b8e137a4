/*
 * Makes temporary directories and turns a media file into plain vectors that outlive libavformat's
 * own structures. ReadMediaFile copies the stream parameters first and then the packets into one
 * list in file order; Of and BytesOf later pick a single stream out of that list by its index. A
 * file that can't be opened gives an empty result with opened still false.
 */
#include "tests/codec/RecordingTestUtil.h"

#include <cstdlib>
#include <system_error>

namespace qktest {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qkrec-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so pattern must be a writable buffer and
    // holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failure here instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<MediaPacket> MediaFile::Of(int stream) const {
    std::vector<MediaPacket> result;
    for (const MediaPacket &packet : packets)
        if (packet.stream == stream)
            result.push_back(packet);
    return result;
}

std::vector<uint8_t> MediaFile::BytesOf(int stream) const {
    std::vector<uint8_t> result;
    for (const MediaPacket &packet : packets)
        if (packet.stream == stream)
            result.insert(result.end(), packet.data.begin(), packet.data.end());
    return result;
}

MediaFile ReadMediaFile(const std::string &path, const char *format) {
    MediaFile file;
    AVFormatContext *context = nullptr;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVInputFormat *input = format != nullptr ? av_find_input_format(format) : nullptr;
    // The "file:" prefix keeps a colon in the path from being read as the end of a protocol name.
    int result = avformat_open_input(&context, ("file:" + path).c_str(), input, &options);
    av_dict_free(&options);
    if (result < 0)
        return file;
    file.opened = true;
    file.format = context->iformat->name;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *st = context->streams[i];
        MediaStream stream;
        stream.type = st->codecpar->codec_type;
        stream.codec = st->codecpar->codec_id;
        stream.width = st->codecpar->width;
        stream.height = st->codecpar->height;
        stream.timeBase = st->time_base;
        stream.frameRate = st->avg_frame_rate;
        stream.sampleRate = st->codecpar->sample_rate;
        stream.channels = st->codecpar->ch_layout.nb_channels;
        // Taken before the packets are read, because for some formats reading adds index entries.
        const int entries = avformat_index_get_entries_count(st);
        for (int e = 0; e < entries; ++e)
            stream.indexKeys.push_back(
                (avformat_index_get_entry(const_cast<AVStream *>(st), e)->flags &
                 AVINDEX_KEYFRAME) != 0);
        file.streams.push_back(stream);
    }
    AVPacket *packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(context, packet) >= 0) {
        MediaPacket copy;
        copy.stream = packet->stream_index;
        copy.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        // The bytes are copied because av_packet_unref below gives up the packet's buffer.
        copy.data.assign(packet->data, packet->data + packet->size);
        file.packets.push_back(std::move(copy));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return file;
}

}  // namespace qktest
