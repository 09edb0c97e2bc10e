// The writer chain: one writer per output, each with a bounded packet queue and its own thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

// The library's exception; it never leaves the exported interface.
class FLException : public std::exception {
public:
    FLException(int code, std::string message) : code_(code), message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }
    int code() const { return code_; }

private:
    int code_;
    std::string message_;
};

// Interrupt state of one output context. FFmpeg polls it while a call blocks on the network:
// it fails the call once the output's network time-out has passed since the call began, at
// once while a start is being abandoned by stop, and after the drain deadline of a stop.
struct IoGuard {
    std::atomic<int64_t> callStart{0};
    std::atomic<bool> abortNow{false};
    std::atomic<int64_t> deadline{0};
    int64_t timeoutUsec = 0; // 0: no time-out (files)
    bool network = false;

    static int interrupt(void *opaque);
    AVIOInterruptCB callback() { return AVIOInterruptCB{&IoGuard::interrupt, this}; }
    // Begins the drain deadline of a network output (stop); files drain without one.
    void startDrainDeadline();

    struct Call {
        explicit Call(IoGuard *g);
        ~Call();
        IoGuard *g_;
    };
};

bool flav_is_network_url(const char *url);
// FFmpeg's text for an error code.
std::string flav_err_text(int code);

typedef void (*WriterStatusCallback)(int code, const char *text, void *user);

class BaseWriter {
public:
    BaseWriter() = default;
    BaseWriter(const BaseWriter &) = delete;
    BaseWriter &operator=(const BaseWriter &) = delete;
    virtual ~BaseWriter() = default;
    virtual void start() {}
    virtual void stop() {}
    virtual int writeHeader(AVFormatContext *ctx, const char *metadata);
    virtual int write_packet(const AVRational *tb, AVPacket *pkt, bool audio);
    virtual int write_trailer();

    WriterStatusCallback statusCb_ = nullptr;
    void *statusUser_ = nullptr;
    AVFormatContext *ctx_ = nullptr;
    BaseWriter *prev_ = nullptr;
    BaseWriter *next_ = nullptr;

protected:
    // Sets the metadata pieces and writes the container header.
    static int headerWithMetadata(AVFormatContext *ctx, const char *metadata);
};

class PacketQueue {
public:
    PacketQueue();
    ~PacketQueue();
    int put(AVPacket *pkt);
    int put_block(AVPacket *pkt, int limit, bool block);
    int get(AVPacket **out, bool block);
    void abort();
    bool aborted();
    int count();
    void flush();

    static AVPacket *makeTailer();
    static bool isTailer(const AVPacket *pkt);

private:
    struct Node {
        AVPacket *pkt;
        Node *next;
    };
    void releasePacket(AVPacket *pkt);
    void appendLocked(Node *node);

    Node *first_ = nullptr;
    Node *last_ = nullptr;
    int count_ = 0;
    bool abort_ = false;
    pthread_mutex_t mutex_;
    pthread_cond_t notEmpty_;
    pthread_cond_t notFull_;
};

namespace FL {

class FL_AVWriter : public BaseWriter {
public:
    FL_AVWriter(int limit, int extra, const char *output);
    ~FL_AVWriter() override;
    void start() override;
    void stop() override;
    int writeHeader(AVFormatContext *ctx, const char *metadata) override;
    int write_packet(const AVRational *tb, AVPacket *pkt, bool audio) override;
    int write_trailer() override;

    int limit() const { return limit_; }
    int extra() const { return extra_; }
    const std::string &output() const { return output_; }
    // The guard of this writer's own context (the muxer owns the main context's guard).
    void setGuard(IoGuard *guard) { guard_ = guard; }
    IoGuard *guard() { return guard_; }
    void setNetworkTimeout(int seconds) { netTimeout_ = seconds; }
    // Applies `fn` to the guard of every writer of the chain that has one.
    template <typename Fn>
    static void forEachGuard(BaseWriter *chain, Fn fn)
    {
        for (BaseWriter *w = chain; w; w = w->next_)
            if (auto *fw = dynamic_cast<FL_AVWriter *>(w))
                if (fw->guard())
                    fn(*fw->guard());
    }

private:
    static void *threadEntry(void *self);
    void running();
    void openOutput(AVFormatContext *main);
    void releaseQueued(AVPacket *pkt);

    pthread_t thread_{};
    bool hasThread_ = false;
    PacketQueue *queue_;
    int limit_;
    int extra_;
    std::string output_;
    bool hasOutput_ = false;
    bool stopped_ = false;
    int64_t lastDts_[8];
    IoGuard ownGuard_;
    IoGuard *guard_ = nullptr;
    int netTimeout_ = 0;
};

} // namespace FL
