// The job harness itself: each upload way signs the merchant in with the account the job
// will read, the service hands out the matching upload way, and the S3 peer answers through
// its TLS proxy.

#include "job_fixture.h"

#include "net/interface/getuploadtype.h"
#include "mediatestutil.h"

using jobtest::JobTest;
using jobtest::Way;

TEST_F(JobTest, EachWaySignsInWithTheAccountTheJobReads)
{
    struct Case {
        Way way;
        const char *uploadWay;
        bool objectStorage;
    };
    for (const Case &c : {Case{Way::Flow, "flow", false}, Case{Way::Blocks, "ty", true}, Case{Way::S3, "ty", false}}) {
        SCOPED_TRACE(jobtest::wayName(c.way));
        useWay(c.way);
        EXPECT_EQ(account()->uploadWay().toStdString(), c.uploadWay);
        EXPECT_EQ(account()->useObjectStorage(), c.objectStorage);
        EXPECT_TRUE(account()->audioEncryption());
        EXPECT_GT(account()->freeSpace(), 1000000000LL);

        GetUploadType request;
        std::string reply;
        int storage = 0;
        EXPECT_EQ(request.request(&reply, &storage).toStdString(), c.uploadWay) << request.errorText;
    }
    ASSERT_NE(s3(), nullptr);
    ASSERT_TRUE(s3()->running());
    ASSERT_NE(s3Proxy(), nullptr);
}

TEST_F(JobTest, ClipsAreMadeAndTheReferenceTranscodeIsStable)
{
    EXPECT_GT(mediatest::readFile(videoClip()).size(), 1000u);
    EXPECT_GT(mediatest::readFile(audioClip()).size(), 1000u);
    EXPECT_GT(mediatest::readFile(pictureFile()).size(), 100u);
    const std::string first = referenceTranscode(copyOf(videoClip(), "a.mp4"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(referenceTranscode(copyOf(videoClip(), "b.mp4")), first);
}
