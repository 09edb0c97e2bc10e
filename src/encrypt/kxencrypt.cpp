/*
 * KXEncrypt fronts three encryption engines, one per container mode: KX6 on kx::EncryptLibV6, KX4A
 * on SplitEncImpl and KX8 on SplitEncNetImpl. EncryptPrivate owns one engine of each mode and a
 * single OutputDigests. Each engine subclass overrides its base's virtual callbacks and forwards
 * them through EncryptPrivate to the matching KXEncrypt methods. A mode's init call builds a fresh
 * engine that replaces the previous one, and its encrypt call fails when there is none.
 * setOutputDigests states what the next run should digest, and the output getters read what that
 * run left in the shared OutputDigests.
 */
#include "encrypt/kxencrypt.h"

#include "encrypt/encryptlibv6.h"
#include "encrypt/outputfile.h"
#include "encrypt/splitenc.h"

#include <mutex>

// Routes every engine's callbacks to the facade's user, unchanged.
class EncryptPrivate {
public:
    explicit EncryptPrivate(KXEncrypt *owner) : owner(owner) {}
    virtual ~EncryptPrivate() = default;

    virtual void kx6Progress(const char *outPath, int64_t current, int64_t total)
    {
        owner->kx6Progress(outPath, current, total);
    }
    virtual bool kx4aProgress(const std::string &name, int64_t total, int64_t done, int code)
    {
        return owner->kx4aProgress(name, total, done, code);
    }
    virtual bool kx8Progress(const std::string &name, int64_t total, int64_t done)
    {
        return owner->kx8Progress(name, total, done);
    }
    virtual void kx8BlockKey(std::string &key, const std::string &name, int64_t blockCount, int64_t blockSize,
                             int64_t blockIndex)
    {
        owner->kx8BlockKey(key, name, blockCount, blockSize, blockIndex);
    }

    KXEncrypt *owner;
    OutputDigests digests; // shared by the modes: only one runs at a time
    // Declared after digests, so these engines, which hold its address, are destroyed before it.
    std::unique_ptr<class KX6> kx6;
    std::unique_ptr<class KX4A> kx4a;
    std::unique_ptr<class KX8> kx8;
    // cancelKX6 comes from another thread; it must not meet an engine being replaced.
    mutable std::mutex kx6Lock;
};

class KX6 : public kx::EncryptLibV6 {
public:
    // Each engine is pointed at the shared digests when built, so whichever mode ran last leaves
    // the results the output getters read.
    explicit KX6(EncryptPrivate *p) : p_(p) { setDigests(&p->digests); }
    void progress(const char *outPath, int64_t current, int64_t total) override
    {
        p_->kx6Progress(outPath, current, total);
    }

private:
    EncryptPrivate *p_;
};

class KX4A : public SplitEncImpl {
public:
    explicit KX4A(EncryptPrivate *p) : p_(p) { setDigests(&p->digests); }
    bool progress(const std::string &name, int64_t total, int64_t done, int code) override
    {
        return p_->kx4aProgress(name, total, done, code);
    }

private:
    EncryptPrivate *p_;
};

class KX8 : public SplitEncNetImpl {
public:
    explicit KX8(EncryptPrivate *p) : p_(p) { setDigests(&p->digests); }
    bool progress(const std::string &name, int64_t total, int64_t done) override
    {
        return p_->kx8Progress(name, total, done);
    }
    void blockKey(std::string &key, const std::string &name, int64_t blockCount, int64_t blockSize,
                  int64_t blockIndex) override
    {
        p_->kx8BlockKey(key, name, blockCount, blockSize, blockIndex);
    }

private:
    EncryptPrivate *p_;
};

KXEncrypt::KXEncrypt() : d_(std::make_unique<EncryptPrivate>(this))
{
}

KXEncrypt::~KXEncrypt() = default;

bool KXEncrypt::initKX6(const std::string &jobText)
{
    // Built and initialised outside the lock, so a cancelKX6 from another thread waits only for
    // the swap; the old engine is destroyed by the assignment while the lock is still held.
    auto engine = std::make_unique<KX6>(d_.get());
    const bool ok = engine->init(jobText);
    std::lock_guard<std::mutex> lock(d_->kx6Lock);
    // Installed even when init failed, so kx6ErrorString can still report that engine's error.
    d_->kx6 = std::move(engine);
    return ok;
}

bool KXEncrypt::encryptKX6(const char *key)
{
    // Running a mode before its initialisation is the caller's error; it fails instead of
    // touching an engine that does not exist.
    return d_->kx6 && d_->kx6->encrypt(key);
}

std::string KXEncrypt::kx6ErrorString() const
{
    std::lock_guard<std::mutex> lock(d_->kx6Lock);
    return d_->kx6 ? d_->kx6->lastError() : std::string();
}

void KXEncrypt::cancelKX6()
{
    std::lock_guard<std::mutex> lock(d_->kx6Lock);
    if (d_->kx6)
        d_->kx6->cancel();
}

bool KXEncrypt::initKX8(int busiTag, int version, const std::string &inPath, const std::string &outPath,
                        const std::string &header)
{
    // Each call drops the previous KX8 engine, its key cache included, and starts from a new one.
    d_->kx8 = std::make_unique<KX8>(d_.get());
    return d_->kx8->setup(busiTag, version, inPath, outPath, header);
}

int KXEncrypt::encryptKX8(const std::string &name, int a, int b)
{
    // Without initKX8 the run is refused with kBadArguments rather than a code of its own.
    return d_->kx8 ? d_->kx8->run(name, a, b) : splitenc::kBadArguments;
}

bool KXEncrypt::isKX8Running() const
{
    return d_->kx8 && d_->kx8->isRunning();
}

bool KXEncrypt::initKX4A(int busiTag, const std::string &inPath, const std::string &outPath, const std::string &header)
{
    d_->kx4a = std::make_unique<KX4A>(d_.get());
    return d_->kx4a->setup(busiTag, inPath, outPath, header);
}

bool KXEncrypt::encryptKX4A(const std::string &name, const std::string &baseKey, const std::string &operators)
{
    return d_->kx4a && d_->kx4a->run(name, baseKey, operators);
}

bool KXEncrypt::isKX4ARunning() const
{
    return d_->kx4a && d_->kx4a->isRunning();
}

void KXEncrypt::setOutputDigests(bool on, uint64_t partSize)
{
    d_->digests.wanted = on;
    // clear drops the previous run's results, so the getters never report an older container's
    // digests under new settings.
    d_->digests.partSize = on ? partSize : 0;
    d_->digests.clear();
}

std::string KXEncrypt::outputMd5() const
{
    return d_->digests.md5;
}

std::string KXEncrypt::outputSha256() const
{
    return d_->digests.sha256;
}

std::vector<std::string> KXEncrypt::outputPartSha256() const
{
    return d_->digests.partSha256;
}

uint64_t KXEncrypt::outputPartSize() const
{
    // Stays 0 until a run has left a SHA-256, so a part size only appears next to the digests it
    // belongs to.
    return d_->digests.sha256.empty() ? 0 : d_->digests.partSize;
}

uint64_t KXEncrypt::outputSize() const
{
    return d_->digests.size;
}
