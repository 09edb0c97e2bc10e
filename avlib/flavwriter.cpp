/*
 * Carries encoded packets from the encoders to one or more outputs. Writers form a chain through
 * prev_ and next_: each FL_AVWriter clones the packets it accepts into its own bounded
 * PacketQueue, and a thread per writer takes them out and muxes them, so an encoder waits only
 * while that writer's queue is full. Every call is passed on down the chain. The order is
 * writeHeader, start, write_packet as often as needed, then stop, which flags the whole chain,
 * queues a tailer packet in every queue and then joins each thread in chain order. IoGuard ties
 * each blocking FFmpeg call to a network time-out and to stop's drain deadline through the
 * context's interrupt callback.
 */
#include "flavwriter.h"

#include <cstring>
#include <vector>

#include "flavclock.h"
#include "flavlog.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {
// Stops of network outputs without a configured time-out still end: a live peer that takes
// nothing for this long is given up so that the recording can be closed.
const int64_t kDefaultDrainUsec = 10 * 1000000LL;

// The tailer packet is recognised by this marker address in its data pointer.
uint8_t g_tailerMarker;

} // namespace

std::string flav_err_text(int code)
{
    char buf[512] = {0};
    av_strerror(code, buf, sizeof buf);
    // Returns a copy, so the text outlives the local buffer.
    return buf;
}

bool flav_is_network_url(const char *url)
{
    return url && strstr(url, "://") && strncmp(url, "file:", 5) != 0;
}

int IoGuard::interrupt(void *opaque)
{
    // FFmpeg polls this while a call blocks, and a nonzero return makes that call fail. Three
    // reasons are checked in order: an abort, a drain deadline already passed, and the current
    // Call running longer than timeoutUsec. Example: with timeoutUsec 5,000,000 and a Call begun
    // at t, the poll at t+5.1 s returns 1. Between Calls callStart is 0, so the time-out never
    // fires then.
    auto *g = static_cast<IoGuard *>(opaque);
    if (g->abortNow.load())
        return 1;
    const int64_t now = flav_clock_usec();
    const int64_t dl = g->deadline.load();
    if (dl > 0 && now > dl)
        return 1;
    const int64_t began = g->callStart.load();
    return g->timeoutUsec > 0 && began > 0 && now - began > g->timeoutUsec ? 1 : 0;
}

void IoGuard::startDrainDeadline()
{
    // The deadline is set once only, so a second stop does not push it back. A network output
    // without a time-out gets now + 10 s, with 5 s it gets now + 5 s, and a file gets none.
    if (network && deadline.load() == 0)
        deadline = flav_clock_usec() + (timeoutUsec > 0 ? timeoutUsec : kDefaultDrainUsec);
}

IoGuard::Call::Call(IoGuard *g) : g_(g)
{
    // Marks the start of one blocking call. The destructor clears the mark so that idle time
    // between calls never counts toward the time-out. A null guard makes both of them do nothing.
    if (g_)
        g_->callStart = flav_clock_usec();
}

IoGuard::Call::~Call()
{
    if (g_)
        g_->callStart = 0;
}

// ---------------------------------------------------------------- BaseWriter

int BaseWriter::headerWithMetadata(AVFormatContext *ctx, const char *metadata)
{
    // Example: "title:A;artist:B:C;;x" sets title=A and artist="B:C", because a piece is split at
    // its first colon only. The empty piece and "x", which has no colon, are skipped.
    if (metadata) {
        fprintf(stderr, "== MetaInfo: %s\n\n", metadata);
        std::string text(metadata);
        size_t pos = 0;
        // Using <= lets the last piece be taken without a trailing ';'. After that piece pos
        // becomes size+1, which ends the loop.
        while (pos <= text.size()) {
            size_t end = text.find(';', pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string piece = text.substr(pos, end - pos);
            pos = end + 1;
            const size_t colon = piece.find(':');
            if (piece.empty() || colon == std::string::npos)
                continue;
            const std::string key = piece.substr(0, colon), value = piece.substr(colon + 1);
            fprintf(stdout, "%s ---> %s\n", key.c_str(), value.c_str());
            av_dict_set(&ctx->metadata, key.c_str(), value.c_str(), 0);
        }
    }
    // Keys that name options of the context or its container are applied as options and leave
    // the dictionary; the rest stays and is written as metadata.
    return avformat_write_header(ctx, &ctx->metadata);
}

int BaseWriter::writeHeader(AVFormatContext *ctx, const char *metadata)
{
    // The base writer writes straight into the context it is given and keeps it for packets and
    // the trailer.
    ctx_ = ctx;
    return headerWithMetadata(ctx, metadata);
}

int BaseWriter::write_packet(const AVRational *tb, AVPacket *pkt, bool audio)
{
    if (!pkt || !ctx_ || pkt->stream_index >= int(ctx_->nb_streams))
        return pkt ? -1 : 0;
    // Stamps arrive in the caller's time base and are converted to the stream's own time base,
    // which writing the header may have changed.
    av_packet_rescale_ts(pkt, *tb, ctx_->streams[pkt->stream_index]->time_base);
    return av_interleaved_write_frame(ctx_, pkt);
}

int BaseWriter::write_trailer()
{
    // -1 when no header was ever written through this writer.
    return ctx_ ? av_write_trailer(ctx_) : -1;
}

// ---------------------------------------------------------------- PacketQueue

PacketQueue::PacketQueue()
{
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&notEmpty_, nullptr);
    pthread_cond_init(&notFull_, nullptr);
}

PacketQueue::~PacketQueue()
{
    // Queued packets are released while the mutex still exists.
    flush();
    pthread_mutex_destroy(&mutex_);
    pthread_cond_destroy(&notEmpty_);
    pthread_cond_destroy(&notFull_);
}

AVPacket *PacketQueue::makeTailer()
{
    AVPacket *pkt = av_packet_alloc();
    // The tailer has no buffer. Its data pointer holds the address of a private byte, so isTailer
    // recognises it by that address, and real packet data never points there.
    if (pkt)
        pkt->data = &g_tailerMarker;
    return pkt;
}

bool PacketQueue::isTailer(const AVPacket *pkt)
{
    return pkt && pkt->data == &g_tailerMarker;
}

void PacketQueue::releasePacket(AVPacket *pkt)
{
    // A tailer is freed like any queued packet, except that the marker pointer is cleared first.
    if (isTailer(pkt)) {
        LOGD_F("safe_free_packet", "************ safe-free-packet(): pkt is tailer *****");
        pkt->data = nullptr;
    }
    av_packet_free(&pkt);
}

int PacketQueue::put(AVPacket *pkt)
{
    // put ignores both the limit and the abort flag, so the tailer always gets in, even into a
    // full queue. Real packets are made refcounted so the queue holds its own reference to their
    // data. The tailer is skipped because its data is only the marker.
    if (!isTailer(pkt) && av_packet_make_refcounted(pkt) < 0)
        return -1;
    Node *node = new Node{pkt, nullptr};
    pthread_mutex_lock(&mutex_);
    appendLocked(node);
    pthread_mutex_unlock(&mutex_);
    return 0;
}

void PacketQueue::appendLocked(Node *node)
{
    // The caller holds mutex_. The signal wakes one get that is waiting.
    if (last_)
        last_->next = node;
    else
        first_ = node;
    last_ = node;
    ++count_;
    pthread_cond_signal(&notEmpty_);
}

int PacketQueue::put_block(AVPacket *pkt, int limit, bool block)
{
    // Returns 0 when queued, -1 when aborted or when the data could not be referenced, and -2 when
    // the queue is full and block is false. On every nonzero result the packet is released here,
    // so the caller gives up ownership in all cases.
    if (!isTailer(pkt) && av_packet_make_refcounted(pkt) < 0) {
        releasePacket(pkt);
        return -1;
    }
    Node *node = new Node{pkt, nullptr};
    int result;
    pthread_mutex_lock(&mutex_);
    for (;;) {
        if (abort_) {
            result = -1;
            break;
        }
        // Example: with limit 3 and count_ 3, a blocking caller waits until a get frees a slot.
        // With limit 0 nothing ever enters, and a blocking caller waits until abort.
        if (count_ < limit) {
            appendLocked(node);
            result = 0;
            break;
        }
        LOGD("write full: maxNpkt=%d, have=%d", limit, count_);
        if (!block) {
            result = -2;
            break;
        }
        // Woken by get (one slot freed) or by abort's broadcast. The loop checks both again.
        pthread_cond_wait(&notFull_, &mutex_);
    }
    pthread_mutex_unlock(&mutex_);
    if (result != 0) {
        releasePacket(pkt);
        // The node was never linked on failure, so it is deleted here.
        delete node;
    }
    return result;
}

int PacketQueue::get(AVPacket **out, bool block)
{
    int result;
    pthread_mutex_lock(&mutex_);
    for (;;) {
        // Abort wins even while packets are still queued. Those packets are released by flush or
        // the destructor, never returned. Results: 1 gives the caller the packet in *out, 0 means
        // empty and not blocking, -1 means aborted.
        if (abort_) {
            result = -1;
            break;
        }
        if (first_) {
            Node *node = first_;
            first_ = node->next;
            if (!first_)
                last_ = nullptr;
            --count_;
            *out = node->pkt;
            delete node;
            // One slot is free now, so one blocked put_block may continue.
            pthread_cond_signal(&notFull_);
            result = 1;
            break;
        }
        if (!block) {
            result = 0;
            break;
        }
        pthread_cond_wait(&notEmpty_, &mutex_);
    }
    pthread_mutex_unlock(&mutex_);
    return result;
}

void PacketQueue::abort()
{
    pthread_mutex_lock(&mutex_);
    // Nothing resets abort_. The broadcasts wake every waiter on both sides, and each of them
    // returns -1.
    abort_ = true;
    pthread_cond_broadcast(&notEmpty_);
    pthread_cond_broadcast(&notFull_);
    pthread_mutex_unlock(&mutex_);
}

bool PacketQueue::aborted()
{
    pthread_mutex_lock(&mutex_);
    const bool a = abort_;
    pthread_mutex_unlock(&mutex_);
    return a;
}

int PacketQueue::count()
{
    pthread_mutex_lock(&mutex_);
    const int c = count_;
    pthread_mutex_unlock(&mutex_);
    return c;
}

void PacketQueue::flush()
{
    pthread_mutex_lock(&mutex_);
    // Every queued packet is released, a tailer included. The abort flag is left as it was.
    for (Node *n = first_; n;) {
        Node *next = n->next;
        releasePacket(n->pkt);
        delete n;
        n = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
    pthread_mutex_unlock(&mutex_);
}

// ---------------------------------------------------------------- FL_AVWriter

namespace FL {

FL_AVWriter::FL_AVWriter(int limit, int extra, const char *output)
    : queue_(new PacketQueue), limit_(limit), extra_(extra)
{
    if (output) {
        output_ = output;
        hasOutput_ = true;
    }
    // -999999 means no packet has been seen yet for that stream. The first packet of a stream
    // always passes the stamp check.
    for (auto &d : lastDts_)
        d = -999999;
}

FL_AVWriter::~FL_AVWriter()
{
    // The thread must have ended before the queue it reads is deleted.
    stop();
    delete queue_;
}

void FL_AVWriter::openOutput(AVFormatContext *main)
{
    AVFormatContext *oc = nullptr;
    const char *url = output_.c_str();
    int err = 0;
    // An RTMP URL names no container, so FLV is chosen explicitly. Any other URL lets FFmpeg guess
    // the format from its name. On every failure below, ctx_ stays null and the new context is
    // freed.
    const bool rtmp = strncmp(url, "rtmp://", 7) == 0;
    if (!rtmp) {
        avformat_alloc_output_context2(&oc, nullptr, nullptr, url);
        if (!oc) {
            fprintf(stderr, "Could not create output context...\n");
            return;
        }
    } else {
        avformat_alloc_output_context2(&oc, av_guess_format("flv", nullptr, nullptr), nullptr, url);
        if (!oc) {
            fprintf(stdout, "Could not deduce output format from file extension: using MPEG.\n");
            avformat_alloc_output_context2(&oc, nullptr, "mpeg", url);
            if (!oc)
                return;
        }
    }
    ownGuard_.network = flav_is_network_url(url);
    // The time-out is in seconds and applies to network outputs only: 5 becomes 5,000,000 µs, and
    // a file gets 0.
    ownGuard_.timeoutUsec = ownGuard_.network && netTimeout_ > 0 ? int64_t(netTimeout_) * 1000000 : 0;
    // The writer's own guard replaces any guard given through setGuard.
    guard_ = &ownGuard_;
    oc->interrupt_callback = ownGuard_.callback();

    bool ok = true;
    for (unsigned i = 0; i < main->nb_streams && ok; ++i) {
        AVStream *in = main->streams[i];
        AVStream *st = avformat_new_stream(oc, nullptr);
        if (!st) {
            fprintf(stderr, "failed create output stream...\n");
            ok = false;
            break;
        }
        err = avcodec_parameters_copy(st->codecpar, in->codecpar);
        if (err < 0) {
            fprintf(stderr, "failed to copy context...\n");
            ok = false;
            break;
        }
        st->time_base = in->time_base;
        // Each stream of the main context is mirrored. A codec_tag of 0 lets the new container
        // choose its own tag.
        st->codecpar->codec_tag = 0;
    }
    if (ok) {
        av_dump_format(oc, 0, url, 1);
        // AVFMT_NOFILE formats open their own I/O. The others need pb opened here, inside a Call,
        // so a connect that hangs is cut off by the time-out.
        if (!(oc->oformat->flags & AVFMT_NOFILE)) {
            IoGuard::Call call(guard_);
            err = avio_open2(&oc->pb, url, AVIO_FLAG_WRITE, &oc->interrupt_callback, nullptr);
            if (err < 0) {
                fprintf(stderr, "io open failed ...\n");
                ok = false;
            }
        }
    }
    if (!ok) {
        if (err < 0)
            fprintf(stderr, "Error ###: %s\n", flav_err_text(err).c_str());
        avformat_free_context(oc);
        return;
    }
    ctx_ = oc;
}

int FL_AVWriter::writeHeader(AVFormatContext *ctx, const char *metadata)
{
    // The main writer uses the caller's context, and a writer with its own output opens one. A
    // failed header on the main writer is returned at once. On a further writer, the failure frees
    // that writer's context and the writers behind it go on.
    if (stopped_) {
        LOGE("main writer already exited ...");
        throw FLException(20, "main writer already exited ...");
    }
    if (!ctx_) {
        if (!hasOutput_)
            ctx_ = ctx;
        else
            openOutput(ctx);
    }
    int result = -1;
    if (ctx_) {
        {
            IoGuard::Call call(guard_);
            result = headerWithMetadata(ctx_, metadata);
        }
        if (result < 0) {
            if (!prev_)
                return result;
            // A further output whose header failed stays silent; the outputs behind it still
            // get theirs.
            fprintf(stderr, "Error ###: %s\n", flav_err_text(result).c_str());
            if (!(ctx_->oformat->flags & AVFMT_NOFILE))
                avio_closep(&ctx_->pb);
            avformat_free_context(ctx_);
            ctx_ = nullptr;
        }
    }
    if (next_)
        next_->writeHeader(ctx, metadata);
    // Checked again because stop may have flagged the chain while the headers were being written.
    if (stopped_) {
        LOGE("main writer already exited 2 ...");
        throw FLException(20, "main writer already exited ...");
    }
    // -1 whenever this writer has no context: its open failed, or a further output's header
    // failed.
    return ctx_ ? result : -1;
}

void FL_AVWriter::start()
{
    if (stopped_) {
        LOGE("main writer already exited ...");
        throw FLException(20, "main writer already exited ...");
    }
    // Only a writer with a context gets a thread, and a second start makes none. If pthread_create
    // fails, hasThread_ stays false and write_packet refuses this writer's packets.
    if (ctx_ && !hasThread_) {
        if (pthread_create(&thread_, nullptr, &FL_AVWriter::threadEntry, this) == 0)
            hasThread_ = true;
    }
    if (next_)
        next_->start();
}

void *FL_AVWriter::threadEntry(void *self)
{
    static_cast<FL_AVWriter *>(self)->running();
    return nullptr;
}

void FL_AVWriter::running()
{
    AVPacket *pkt = nullptr;
    int code = 0;
    bool failed = false;
    // Runs until the queue is aborted, a tailer arrives or a write fails. An abort ends the loop
    // with failed still false, so the trailer is still attempted.
    while (queue_->get(&pkt, true) == 1) {
        if (PacketQueue::isTailer(pkt)) {
            pkt->data = nullptr;
            av_packet_free(&pkt);
            IoGuard::Call call(guard_);
            // A null packet makes the interleaver write out the packets it is still holding before
            // the trailer.
            code = av_interleaved_write_frame(ctx_, nullptr);
            if (code >= 0) {
                LOGE_F("running", "******* get tailer-pkt ****");
            } else {
                failed = true;
            }
            break;
        }
        {
            IoGuard::Call call(guard_);
            code = av_interleaved_write_frame(ctx_, pkt);
        }
        av_packet_free(&pkt);
        if (code < 0) {
            failed = true;
            break;
        }
    }
    if (!failed) {
        LOGE_F("running", "*** write tailer pkt.");
        IoGuard::Call call(guard_);
        code = av_write_trailer(ctx_);
        if (code >= 0)
            return;
        LOGE_F("running", "*** write tailer pkt failed...");
    }
    // This output is finished: refuse its further packets so that the encoders never wait on
    // it, and say why.
    queue_->abort();
    const std::string text = flav_err_text(code);
    LOGE_F("running", "[Write Pkt Err] (cache=%d, max=%d), err=%d, errmsg=%s", queue_->count(), limit_, code,
           text.c_str());
    // The callback runs on this writer's thread, with FFmpeg's code and its text.
    if (statusCb_)
        statusCb_(code, text.c_str(), statusUser_);
}

int FL_AVWriter::write_packet(const AVRational *tb, AVPacket *pkt, bool audio)
{
    // Returns 0 for a null or dropped packet, -1 when this writer takes nothing, and otherwise
    // put_block's result. The caller keeps pkt; this writer queues a clone and passes the original
    // on to the next writer.
    if (!pkt)
        return 0;
    int result = -1;
    // Without its thread nobody would ever empty this queue: such a writer takes nothing.
    if (ctx_ && hasThread_ && pkt->stream_index >= 0 && pkt->stream_index < int(ctx_->nb_streams)) {
        AVStream *st = ctx_->streams[pkt->stream_index];
        AVPacket *copy = av_packet_clone(pkt);
        if (copy) {
            av_packet_rescale_ts(copy, *tb, st->time_base);
            // Decode stamps always grow, also with B-frames whose presentation stamps come out
            // of order; a packet that does not advance its stream is one this output cannot take.
            int64_t *last = pkt->stream_index < 8 ? &lastDts_[pkt->stream_index] : nullptr;
            const int64_t dts = copy->dts != AV_NOPTS_VALUE ? copy->dts : copy->pts;
            // Example: with 100 as the last stamp, a packet at 100 is dropped and 0 is returned,
            // while 101 is queued and becomes the last stamp. Only streams 0 to 7 are tracked. A
            // packet without any stamp is never dropped.
            if (last && dts != AV_NOPTS_VALUE && dts <= *last && *last != -999999) {
                av_packet_free(&copy);
                result = 0;
            } else {
                if (last && dts != AV_NOPTS_VALUE)
                    *last = dts;
                // Audio gets extra slots: with limit 50 and extra 20, audio may fill the queue up
                // to 70 while video waits at 50. An encoder blocks here while this output's queue
                // is full.
                result = queue_->put_block(copy, audio ? limit_ + extra_ : limit_, true);
            }
        }
    }
    // Every output gets the packet, whatever happened to this one.
    if (next_)
        next_->write_packet(tb, pkt, audio);
    return result;
}

int FL_AVWriter::write_trailer()
{
    int result = -1;
    if (hasThread_) {
        AVPacket *tailer = PacketQueue::makeTailer();
        // Uses put, which ignores the limit, so the tailer is queued even into a full queue. A
        // writer without a thread returns -1.
        result = tailer ? queue_->put(tailer) : -1;
    }
    if (next_)
        next_->write_trailer();
    return result;
}

void FL_AVWriter::stop()
{
    // Only the head of the chain flags every writer and queues the tailers. Each writer then joins
    // its own thread and passes stop on, so the joins happen one after another while all outputs
    // drain together.
    if (!prev_) {
        for (BaseWriter *w = this; w; w = w->next_)
            if (auto *fw = dynamic_cast<FL_AVWriter *>(w))
                fw->stopped_ = true;
        // Tailers go to every output first, so that all of them drain at the same time.
        if (hasThread_ || next_)
            write_trailer();
    }
    if (hasThread_) {
        if (guard_)
            guard_->startDrainDeadline();
        pthread_join(thread_, nullptr);
        hasThread_ = false;
    }
    // Only a context this writer opened is closed here. The main context stays with whoever gave
    // it.
    if (hasOutput_ && ctx_) {
        if (!(ctx_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&ctx_->pb);
        avformat_free_context(ctx_);
        ctx_ = nullptr;
    }
    if (next_)
        next_->stop();
}

} // namespace FL
