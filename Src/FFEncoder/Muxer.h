// The output file of a task. An MP4 (or MOV) is written fragmented while the task runs and
// flushed at least every half second, so that a process killed in the middle leaves a file that
// plays up to about its last second; FinishFile rewrites it as an ordinary MP4 (index first) and
// keeps it fragmented when that fails. A Matroska file is written in clusters of half a second
// and needs no rewrite. The first failed write ends the writing for good: later
// packets are dropped and the failure is reported once.
//
// Threads: not thread-safe. Create, SetSink, AddStream and Open run on the thread that sets the
// task up (the encoder component's); Write, FlushNow, WriteTrailer, Close and FinishFile then run
// on the task's worker only, which the component starts after the set-up (the thread's start
// orders the two). The destructor runs on whichever thread owns the task at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EncodeSettings.h"
#include "FFHandles.h"
#include "PacketSink.h"

// A packet's original decoding time: the packetIndex-th packet (counting from 0) of the file's
// stream `stream` had decoding time dtsUs before the fragmented writing moved it. stream < 0: no
// mark.
struct TTimelineMark {
    int stream = -1;
    int packetIndex = 0;
    int64_t dtsUs = 0;
};

class TMuxer {
public:
    TMuxer() = default;
    TMuxer(const TMuxer&) = delete;
    TMuxer& operator=(const TMuxer&) = delete;
    // Removes a file that was created but not finished.
    ~TMuxer();

    // Chooses the container for the output's path (or its "-f"). False with the reason in err.
    bool Create(const TOutputSettings& settings, std::string& err);
    // Before Open: the packets go to `sink` instead of a file; the output's path then only
    // names the container. The sink must outlive the muxer's writing.
    void SetSink(IPacketSink* sink) { FSink = sink; }
    bool HasSink() const { return FSink != nullptr; }
    const AVOutputFormat* Format() const { return FCtx->oformat; }
    // Adds a stream for the packets of an opened encoder: its index, or -1.
    int AddStream(const AVCodecContext* enc, std::string& err);
    // Creates the file and writes its header.
    bool Open(std::string& err);

    // Writes an encoded packet (timestamps in encTimeBase) of stream `stream`, interleaved with
    // the others. False with the reason on the first failure only.
    bool Write(AVPacket* pkt, int stream, AVRational encTimeBase, std::string& err);
    // Hands what is buffered to the file when the last flush is half a second old. False with
    // the reason when the file cannot be written (the first time only).
    bool FlushNow(int64_t nowUs, std::string& err);
    bool WriteFailed() const { return FWriteFailed; }
    int64_t BytesWritten() const;

    // Writes the trailer (not after a failed write). False with the reason when that fails.
    bool WriteTrailer(std::string& err);
    // Closes the file, which is kept.
    void Close();
    // After Close: rewrites a fragmented MP4 as a plain one with the time stamps the encoders
    // gave. A failed rewrite is logged and leaves the fragmented file.
    void FinishFile();

private:
    ffh::OutputCtxPtr FCtx;
    IPacketSink* FSink = nullptr;
    std::string FPath;
    bool FFragmented = false;
    bool FMatroska = false;
    bool FCreated = false; // the file exists and is ours to remove until finished
    bool FWriteFailed = false;
    int64_t FLastFlushUs = 0;
    // The decoding time (microseconds) of the second packet handed over: what the rewrite
    // compares the fragmented file against.
    TTimelineMark FMark;
    int FPackets = 0;
};

// Rewrites a finished fragmented MP4 as an ordinary one (index first) through a temporary file
// in the same folder that then replaces it. With a mark, every stream is moved by how far the
// marked packet lies from its original time in the fragmented file; without one the times stay.
// False (the file untouched) when that fails.
bool RemuxToPlainMp4(const std::string& path, const TTimelineMark& mark, std::string& err);

// ---- recordings left unfinished by a process that died (MuxerRecovery.cpp)

// Whether the file at path is a fragmented MP4 that was never finished: fragments (moof boxes)
// and no fragment index (mfra) at its end. False for any other file, and one that cannot be read.
bool IsUnfinishedFragmentedMp4(const std::string& path);

enum class TRecovery {
    NothingToDo, // not an unfinished fragmented MP4: left as it is
    Finished,    // rewritten as an ordinary MP4
    Failed,      // could not be rewritten; the file is untouched and err says why
};
// Finishes a recording that a process which died while writing it left fragmented: rewrites it
// as an ordinary MP4 (with the time stamps as they are in the file) through a temporary file
// that then replaces it. Any thread; one call for a file at a time.
TRecovery RecoverInterruptedRecording(const std::string& path, std::string& err);
