// The exported decoder interface: which DecoderType builds a decoder, and every export with a
// null handle and with a handle without decoder.
#include <gtest/gtest.h>

#include "FedStreamSupport.h"
#include "codec/CodecHandle.h"
#include "codec/LiveSources.h"

using fed_stream_test::FedParam;
using fed_stream_test::Feed;
using fed_stream_test::Handle;
using fed_stream_test::OpenFed;
using fed_stream_test::StepClock;

namespace {

struct TypeCase {
    int decoderType;
    bool builds;
    int openResult;  // QkOpenDecoder on an empty queue
};

TEST(DecoderInterface, DecoderTypesAndTheirOpen) {
    StepClock clock;  // the program-stream source gives up after the time-out
    const TypeCase cases[] = {
        {0, false, -1},      {1, true, -1},       {2, false, -1},      {4, false, -1},
        {0x1400, false, -1}, {0x1107, false, -1}, {0x1406, false, -1}, {3, true, 1},
        {5, true, -1},       {6, true, 1},        {7, true, 1},        {8, true, 1},
        {0x1100, true, 1},   {0x1103, true, 2},   {0x1106, true, 2},   {0x1108, true, 2},
        {0x1403, true, 2},   {0x1408, true, 2},
    };
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.decoderType);
        CodecOpenParam param = FedParam(c.decoderType);
        param.readCallback = reinterpret_cast<CodecReadCallback>(1);
        CodecHandle *handle = QkInitCodec(&param);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->decoderType, c.decoderType);
        EXPECT_EQ(handle->decoder != nullptr, c.builds);
        // The host's record is copied, never written.
        EXPECT_EQ(param.readCallback, reinterpret_cast<CodecReadCallback>(1));
        if (c.builds) {
            EXPECT_NE(handle->param.readCallback, param.readCallback);
            EXPECT_EQ(handle->param.readOpaque, handle->decoder->DataSource());
        }
        EXPECT_EQ(QkOpenDecoder(handle), c.openResult);
        EXPECT_EQ(QkReleaseCodec(handle), 0);
    }
    EXPECT_EQ(QkInitCodec(nullptr), nullptr);
}

// Every export on a null handle and on a handle without decoder gives its documented value.
TEST(DecoderInterface, ExportsWithoutDecoder) {
    CodecOpenParam param = FedParam(2);
    CodecHandle *empty = QkInitCodec(&param);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->decoder, nullptr);
    CodecPacket packet{};
    int limit = 7, queued = 7;
    for (CodecHandle *handle : {static_cast<CodecHandle *>(nullptr), empty}) {
        EXPECT_EQ(QkOpenDecoder(handle), -1);
        EXPECT_EQ(QkReadFrame(handle, 2), nullptr);
        EXPECT_EQ(QkReadRawFrame(handle, 2), nullptr);
        EXPECT_EQ(BC_QkInputData(handle, &packet), -1);
        EXPECT_EQ(QkGetBufferInfo(handle, &limit, &queued), -1);
        EXPECT_EQ(QkResetBuffer(handle), -1);
        EXPECT_EQ(QkSetFrameCache(handle, 3), -1);
        EXPECT_EQ(QkSetPlayTime(handle, 3), -1);
        EXPECT_EQ(QkCloseDecoder(handle), 0);
        EXPECT_EQ(QkGetTotalTime(handle), 0);
        EXPECT_EQ(QkGetPlayTime(handle), 0);
        EXPECT_EQ(QkReadPause(handle, 1), 0);
        EXPECT_EQ(BC_QkStartRecord(handle, "/tmp/x.avi", 25), 0);
        EXPECT_EQ(BC_QkStopRecord(handle), 0);
        EXPECT_EQ(QkStartRecordAnother(handle, "/tmp/x.avi", 25), 0);
        EXPECT_EQ(QkStopRecordAnother(handle), 0);
    }
    EXPECT_EQ(limit, 7);
    EXPECT_EQ(queued, 7);
    EXPECT_EQ(QkReleaseCodec(nullptr), 0);
    EXPECT_EQ(QkReleaseCodec(empty), 0);
}

TEST(DecoderInterface, ExportsOfALiveSource) {
    Handle handle = OpenFed(DECODER_TYPE_H264_G711);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 2);
    int limit = 0, queued = -1;
    EXPECT_EQ(QkGetBufferInfo(handle.get(), &limit, &queued), 0);
    EXPECT_EQ(limit, 50);
    EXPECT_EQ(queued, 0);
    std::vector<uint8_t> bytes(100, 0);
    for (int i = 0; i < 51; ++i)
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, bytes), 1);
    EXPECT_EQ(Feed(handle.get(), PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, bytes), -8);
    CodecPacket negative{};
    negative.length = -1;
    EXPECT_EQ(BC_QkInputData(handle.get(), &negative), 1);
    EXPECT_EQ(QkResetBuffer(handle.get()), 0);
    EXPECT_EQ(QkGetBufferInfo(handle.get(), &limit, &queued), 0);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(QkSetFrameCache(handle.get(), 0), 0);
    EXPECT_EQ(QkGetBufferInfo(handle.get(), &limit, nullptr), 0);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(QkSetPlayTime(handle.get(), 10), 0);
    EXPECT_EQ(QkGetTotalTime(handle.get()), 0);
    EXPECT_EQ(QkGetPlayTime(handle.get()), 0);
    EXPECT_EQ(QkReadPause(handle.get(), 1), AVERROR(ENOSYS));
    EXPECT_EQ(handle->decoder->ReadTimeout(), 1);
    EXPECT_EQ(QkReadPause(handle.get(), 0), AVERROR(ENOSYS));
    EXPECT_EQ(handle->decoder->ReadTimeout(), 5);
    // A refused start keeps its recording occupied until the stop (no file is made for .txt).
    EXPECT_EQ(BC_QkStartRecord(handle.get(), "/nonexistent/x.txt", 25), -1);
    EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);
    EXPECT_EQ(BC_QkStopRecord(handle.get()), -1);
    EXPECT_EQ(QkStartRecordAnother(handle.get(), "/nonexistent/x.txt", 25), -1);
    EXPECT_EQ(QkStopRecordAnother(handle.get()), 0);
    EXPECT_EQ(QkStopRecordAnother(handle.get()), -1);
    EXPECT_EQ(QkReadRawFrame(handle.get(), 2), nullptr);
    EXPECT_EQ(QkCloseDecoder(handle.get()), 0);
}

}  // namespace
