/*
 * Records small AVI files through CMediaRecorder and reads them back with ReadMediaFile, so the
 * checks rest on what a demuxer finds in the file as well as on return values. A recording runs
 * through Open, the Add calls, Begin, the Write calls and Close; the calls made out of that order
 * here are expected to give -1. Output errors are expected as FFmpeg's own code instead,
 * AVERROR(ENOSPC) for a full disk. Files go to a ScratchDir, and one test also moves the process
 * into it to try relative names.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "codec/MediaRecorder.h"
#include "tests/codec/RecordingTestUtil.h"

namespace {

using qktest::MediaFile;
using qktest::MediaPacket;
using qktest::ReadMediaFile;
using qktest::ScratchDir;

// A bare H.264 stream without a container, so ReadMediaFile is given the demuxer name "h264" for
// it. QK_FIXTURE_DIR has to be a string literal, because the two parts are joined at compile time.
const std::string kClip = QK_FIXTURE_DIR "/recorder_h264.h264";

// 640 bytes are 320 mono samples of 16 bits, 40 ms at 8000 Hz, which is the length of one picture
// at 25 per second. The values wrap at 256 and depend on n: block 0 starts 0, 7, 14 and block 1
// starts 31, 38, 45, so a lost or swapped neighbour shows in a byte comparison.
std::vector<uint8_t> PcmBlock(int n) {
    std::vector<uint8_t> block(640);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(n * 31 + i * 7);
    return block;
}

// Gives -1 at the first step that is refused, otherwise the result of Begin. Video is added before
// audio, so with both the file has pictures in stream 0 and sound in stream 1; with sound alone,
// sound is stream 0.
int OpenAvRecorder(CMediaRecorder &recorder, const std::string &path, bool video, bool audio) {
    if (recorder.Open(path.c_str()) != 0)
        return -1;
    if (video && recorder.AddVideoStream(AV_CODEC_ID_H264, 160, 120, 25, 400000) != 0)
        return -1;
    if (audio && recorder.AddAudioStream(128000, 8000, 1) != 0)
        return -1;
    return recorder.Begin();
}

TEST(MediaRecorder, RoundTripKeepsEveryPacketAndItsKeyFlag) {
    MediaFile clip = ReadMediaFile(kClip, "h264");
    ASSERT_TRUE(clip.opened);
    ASSERT_GT(clip.packets.size(), 24u);
    ScratchDir dir;
    const std::string path = dir.File("rec.avi");
    // Collects the sound in writing order. The reader may cut it into other packets than the
    // blocks written, so only the joined bytes are compared at the end.
    std::vector<uint8_t> pcm;
    {
        CMediaRecorder recorder;
        ASSERT_EQ(OpenAvRecorder(recorder, path, true, true), 0);
        int n = 0;
        for (const MediaPacket &packet : clip.packets) {
            EXPECT_EQ(recorder.WriteVideo(packet.data.data(), int(packet.data.size()), packet.key),
                      0);
            std::vector<uint8_t> block = PcmBlock(n++);
            EXPECT_EQ(recorder.WriteAudio(block.data(), int(block.size())), 0);
            pcm.insert(pcm.end(), block.begin(), block.end());
        }
        // Close has to come before the file is read, since the index checked below is written with
        // the trailer.
        EXPECT_EQ(recorder.Close(), 0);
    }
    MediaFile file = ReadMediaFile(path);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.format, "avi");
    ASSERT_EQ(file.streams.size(), 2u);
    EXPECT_EQ(file.streams[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(file.streams[0].width, 160);
    EXPECT_EQ(file.streams[0].height, 120);
    // The rate of 25 given to AddVideoStream comes back as a time base of 1/25: one tick for a
    // picture.
    EXPECT_EQ(av_cmp_q(file.streams[0].timeBase, AVRational{1, 25}), 0);
    EXPECT_EQ(file.streams[1].codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(file.streams[1].sampleRate, 8000);
    EXPECT_EQ(file.streams[1].channels, 1);

    std::vector<MediaPacket> video = file.Of(0);
    // An assertion that ends the test, because the loop below indexes both lists with the same i.
    ASSERT_EQ(video.size(), clip.packets.size());
    std::vector<bool> keys;
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].data, clip.packets[i].data) << "packet " << i;
        // The flags come from the clip, not from the recorded packets, so the index is compared
        // with what was handed to WriteVideo.
        keys.push_back(clip.packets[i].key);
    }
    EXPECT_EQ(std::count(keys.begin(), keys.end(), true), 5);  // a key picture every 12
    EXPECT_EQ(file.streams[0].indexKeys, keys);  // the trailer's index, with the key flags
    EXPECT_EQ(file.BytesOf(1), pcm);
}

// A refused Open leaves nothing to begin, so Begin is refused as well. The recorder at the end
// shows that a failed Open(nullptr) does not spoil the object for a valid name.
TEST(MediaRecorder, OpenTakesOnlyAviNames) {
    ScratchDir dir;
    for (const char *name :
         {"x.txt", "x.mp4", "x.mkv", "x.h264", "x.mov", "noextension", "pipe:1"}) {
        CMediaRecorder recorder;
        EXPECT_EQ(recorder.Open(dir.File(name).c_str()), -1) << name;
        EXPECT_EQ(recorder.Begin(), -1) << name;
    }
    CMediaRecorder recorder;
    EXPECT_EQ(recorder.Open(nullptr), -1);
    EXPECT_EQ(recorder.Open(dir.File("x.avi").c_str()), 0);
    EXPECT_EQ(recorder.Open(dir.File("y.avi").c_str()), -1);  // already open
}

TEST(MediaRecorder, CallingOrderAndStreamRules) {
    ScratchDir dir;
    const uint8_t bytes[4] = {0, 0, 1, 9};
    {
        CMediaRecorder recorder;  // nothing open
        EXPECT_EQ(recorder.AddVideoStream(AV_CODEC_ID_H264, 160, 120, 25, 0), -1);
        EXPECT_EQ(recorder.AddAudioStream(0, 8000, 1), -1);
        EXPECT_EQ(recorder.Begin(), -1);
        EXPECT_EQ(recorder.WriteVideo(bytes, 4, 1), -1);
        EXPECT_EQ(recorder.Close(), -1);
    }
    {
        CMediaRecorder recorder;
        ASSERT_EQ(recorder.Open(dir.File("a.avi").c_str()), 0);
        // A frame rate of 0 or below would divide by zero in the AVI header.
        EXPECT_EQ(recorder.AddVideoStream(AV_CODEC_ID_H264, 160, 120, 0, 0), -1);
        EXPECT_EQ(recorder.AddVideoStream(AV_CODEC_ID_H264, 160, 120, -25, 0), -1);
        // The two refused calls above added no stream, so this is still the first video stream;
        // the next call is refused as the second one.
        EXPECT_EQ(recorder.AddVideoStream(AV_CODEC_ID_H264, 160, 120, 25, 0), 0);
        EXPECT_EQ(recorder.AddVideoStream(AV_CODEC_ID_H264, 160, 120, 25, 0), -1);
        EXPECT_EQ(recorder.WriteVideo(bytes, 4, 1), -1);  // header not written yet
        ASSERT_EQ(recorder.Begin(), 0);
        EXPECT_EQ(recorder.Begin(), -1);
        EXPECT_EQ(recorder.WriteAudio(bytes, 4), -1);  // no audio stream
        EXPECT_EQ(recorder.WriteVideo(nullptr, 4, 1), -1);
        EXPECT_EQ(recorder.WriteVideo(bytes, -1, 1), -1);
        // The refused writes are not remembered as errors: Close still gives 0, and it ends the
        // recording, so the next Close gives -1.
        EXPECT_EQ(recorder.Close(), 0);
        EXPECT_EQ(recorder.Close(), -1);
        EXPECT_EQ(recorder.WriteVideo(bytes, 4, 1), -1);
        // The same object records again after Close.
        ASSERT_EQ(recorder.Open(dir.File("b.avi").c_str()), 0);
        ASSERT_EQ(recorder.AddAudioStream(128000, 8000, 1), 0);
        EXPECT_EQ(recorder.AddAudioStream(128000, 8000, 1), -1);
        ASSERT_EQ(recorder.Begin(), 0);
        // Four bytes are two 16-bit mono samples. This recording gets no Close; the recorder goes
        // out of scope, and the file must still read back with exactly these bytes.
        EXPECT_EQ(recorder.WriteAudio(bytes, 4), 0);
        EXPECT_EQ(recorder.WriteVideo(bytes, 4, 1), -1);
    }
    MediaFile audioOnly = ReadMediaFile(dir.File("b.avi"));
    ASSERT_EQ(audioOnly.streams.size(), 1u);
    EXPECT_EQ(audioOnly.streams[0].codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(audioOnly.BytesOf(0), std::vector<uint8_t>(bytes, bytes + 4));

    // Headers that the muxer refuses: no stream, a picture without size, sound without a sample
    // rate. The file stays open until Close, so a second Begin is refused too.
    CMediaRecorder noStream;
    ASSERT_EQ(noStream.Open(dir.File("n.avi").c_str()), 0);
    EXPECT_EQ(noStream.Begin(), -1);
    EXPECT_EQ(noStream.Begin(), -1);
    CMediaRecorder noSize;
    ASSERT_EQ(noSize.Open(dir.File("c.avi").c_str()), 0);
    // A size of 0 x 0 is accepted here and refused only by Begin, as is the sample rate of 0
    // further down.
    ASSERT_EQ(noSize.AddVideoStream(AV_CODEC_ID_H264, 0, 0, 25, 0), 0);
    EXPECT_EQ(noSize.Begin(), -1);
    EXPECT_EQ(noSize.WriteVideo(bytes, 4, 1), -1);
    // After a failed Begin the recorder is still open, so this Close has something to end and
    // gives 0.
    EXPECT_EQ(noSize.Close(), 0);
    CMediaRecorder noRate;
    ASSERT_EQ(noRate.Open(dir.File("d.avi").c_str()), 0);
    ASSERT_EQ(noRate.AddAudioStream(128000, 0, 1), 0);
    EXPECT_EQ(noRate.Begin(), -1);
    // A directory that does not exist is not made here.
    CMediaRecorder noDirectory;
    // Open does not notice the missing directory; the failure appears in Begin.
    ASSERT_EQ(noDirectory.Open(dir.File("missing/e.avi").c_str()), 0);
    ASSERT_EQ(noDirectory.AddAudioStream(128000, 8000, 1), 0);
    EXPECT_EQ(noDirectory.Begin(), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// Runs in the scratch directory and goes back where it was.
class WorkingDirectory {
public:
    // The old directory is stored by the initialiser, before the body changes it. The working
    // directory belongs to the whole process, so code running at the same time would see the
    // change.
    explicit WorkingDirectory(const std::filesystem::path &dir)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(MediaRecorder, NamesThatLookLikeUrlsStayFileNames) {
    ScratchDir dir;
    // Declared after dir and therefore destroyed before it: the process has left the scratch
    // directory by the time dir is destroyed.
    WorkingDirectory here(dir.path());
    // A loopback listener that no recording may reach.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so bind picks a free one, and getsockname reads it back for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string http =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.avi";

    // FFmpeg could take the part before the colon for a protocol, and its pipe protocol with 1
    // would write to standard output. The names are relative, so nothing stands ahead of that
    // prefix to hide it.
    for (const std::string &name : {std::string("a:b.avi"), std::string("pipe:1.avi")}) {
        CMediaRecorder recorder;
        ASSERT_EQ(OpenAvRecorder(recorder, name, false, true), 0) << name;
        const uint8_t bytes[2] = {1, 2};
        EXPECT_EQ(recorder.WriteAudio(bytes, 2), 0);
        EXPECT_EQ(recorder.Close(), 0);
        ASSERT_TRUE(std::filesystem::is_regular_file(dir.path() / name)) << name;
        MediaFile file = ReadMediaFile((dir.path() / name).string());
        EXPECT_EQ(file.format, "avi") << name;
    }
    CMediaRecorder recorder;
    EXPECT_EQ(OpenAvRecorder(recorder, http, false, true), -1);  // no directory "http:" here
    // The kernel completes a loopback connection without accept, so one made by the recorder would
    // be waiting here. The listener does not block, so with none waiting accept returns at once
    // with EAGAIN.
    EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

TEST(MediaRecorder, FullDiskGivesNoSpaceFromTheFirstPacketAndAtTheClose) {
    ScratchDir dir;
    const std::string path = dir.File("full.avi");
    // Every write to /dev/full fails with ENOSPC. The link gives the device a name ending in .avi,
    // which Open requires.
    std::filesystem::create_symlink("/dev/full", path);
    CMediaRecorder recorder;
    ASSERT_EQ(recorder.Open(path.c_str()), 0);
    ASSERT_EQ(recorder.AddVideoStream(AV_CODEC_ID_MJPEG, 160, 120, 25, 0), 0);
    ASSERT_EQ(recorder.AddAudioStream(128000, 8000, 1), 0);
    ASSERT_EQ(recorder.Begin(), 0);  // the header still waits for the first packet
    // Small packets, far below the file protocol's buffer: each one still reaches the file, and
    // FFmpeg keeps the output error, so every packet fails the same way.
    const std::vector<uint8_t> frame(100, 0x55);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(recorder.WriteVideo(frame.data(), int(frame.size()), 1), AVERROR(ENOSPC)) << i;
        EXPECT_EQ(recorder.WriteAudio(frame.data(), int(frame.size())), AVERROR(ENOSPC)) << i;
    }
    // Close reports the error but still ends the recording, so the second Close gives -1 and the
    // object can be opened again.
    EXPECT_EQ(recorder.Close(), AVERROR(ENOSPC));
    EXPECT_EQ(recorder.Close(), -1);
    // Closed, the object opens again: a recording that fits gives 0 throughout.
    const std::string fine = dir.File("fine.avi");
    ASSERT_EQ(recorder.Open(fine.c_str()), 0);
    ASSERT_EQ(recorder.AddVideoStream(AV_CODEC_ID_MJPEG, 160, 120, 25, 0), 0);
    ASSERT_EQ(recorder.Begin(), 0);
    EXPECT_EQ(recorder.WriteVideo(frame.data(), int(frame.size()), 1), 0);
    // The first packet is in the file when its write returns.
    EXPECT_GE(std::filesystem::file_size(fine), frame.size());
    EXPECT_EQ(recorder.Close(), 0);
}

}  // namespace
