// The signer against the examples AWS publishes for Signature Version 4 (S3 requests signed
// in the Authorization header, and the general example of the signing process).

#include "AwsLib/sigv4.h"

#include <gtest/gtest.h>

using kxaws::SigV4Request;

namespace {

const char kExampleAccessKey[] = "AKIAIOSFODNN7EXAMPLE";
const char kExampleSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kDate[] = "20130524T000000Z";
const char kHost[] = "examplebucket.s3.amazonaws.com";

struct S3Example {
    const char *name;
    const char *method;
    const char *path;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    std::string payload;
    const char *canonicalRequest;
    const char *signature;
};

class S3SigningExamples : public ::testing::TestWithParam<S3Example> {};

TEST_P(S3SigningExamples, SignatureMatchesPublishedValue)
{
    const S3Example &ex = GetParam();
    SigV4Request req;
    req.method = ex.method;
    req.path = ex.path;
    req.query = ex.query;
    req.payloadHash = kxaws::sha256Hex(ex.payload);
    req.headers.emplace_back("Host", kHost);
    req.headers.emplace_back("x-amz-date", kDate);
    req.headers.emplace_back("x-amz-content-sha256", req.payloadHash);
    for (const auto &h : ex.extraHeaders)
        req.headers.push_back(h);

    auto r =
        kxaws::signV4(req, StorageCredentials{kExampleAccessKey, kExampleSecret, "", "", ""}, "us-east-1", "s3", kDate);
    EXPECT_EQ(r.canonicalRequest, ex.canonicalRequest);
    EXPECT_EQ(r.signature, ex.signature);
    EXPECT_EQ(r.authorization, std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                                           "aws4_request,SignedHeaders=")
                                   + r.signedHeaders + ",Signature=" + ex.signature);
}

INSTANTIATE_TEST_SUITE_P(
    AwsDocumentation, S3SigningExamples,
    ::testing::Values(
        S3Example{"GetObject",
                  "GET",
                  "/test.txt",
                  {},
                  {{"Range", "bytes=0-9"}},
                  "",
                  "GET\n/test.txt\n\n"
                  "host:examplebucket.s3.amazonaws.com\n"
                  "range:bytes=0-9\n"
                  "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                  "x-amz-date:20130524T000000Z\n\n"
                  "host;range;x-amz-content-sha256;x-amz-date\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        S3Example{"PutObject",
                  "PUT",
                  "/test$file.text",
                  {},
                  {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                  "Welcome to Amazon S3.",
                  "PUT\n/test%24file.text\n\n"
                  "date:Fri, 24 May 2013 00:00:00 GMT\n"
                  "host:examplebucket.s3.amazonaws.com\n"
                  "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
                  "x-amz-date:20130524T000000Z\n"
                  "x-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                  "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
                  "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
                  "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        S3Example{"GetBucketLifecycle",
                  "GET",
                  "/",
                  {{"lifecycle", ""}},
                  {},
                  "",
                  "GET\n/\nlifecycle=\n"
                  "host:examplebucket.s3.amazonaws.com\n"
                  "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                  "x-amz-date:20130524T000000Z\n\n"
                  "host;x-amz-content-sha256;x-amz-date\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        S3Example{"ListObjects",
                  "GET",
                  "/",
                  {{"prefix", "J"}, {"max-keys", "2"}},
                  {},
                  "",
                  "GET\n/\nmax-keys=2&prefix=J\n"
                  "host:examplebucket.s3.amazonaws.com\n"
                  "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                  "x-amz-date:20130524T000000Z\n\n"
                  "host;x-amz-content-sha256;x-amz-date\n"
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const ::testing::TestParamInfo<S3Example> &info) { return std::string(info.param.name); });

TEST(SigV4, StringToSignOfTheGetObjectExample)
{
    SigV4Request req;
    req.method = "GET";
    req.path = "/test.txt";
    req.payloadHash = kEmptyHash;
    req.headers = {
        {"host", kHost}, {"range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kDate}};
    auto r =
        kxaws::signV4(req, StorageCredentials{kExampleAccessKey, kExampleSecret, "", "", ""}, "us-east-1", "s3", kDate);
    EXPECT_EQ(r.stringToSign, "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                              "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
}

// The general example of the signing process (IAM ListUsers), which also publishes the
// derived signing key.
TEST(SigV4, GeneralExampleOfTheSigningProcess)
{
    const char secret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    EXPECT_EQ(kxaws::toHex(kxaws::signingKey(secret, "20150830", "us-east-1", "iam")),
              "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");

    SigV4Request req;
    req.method = "GET";
    req.path = "/";
    req.query = {{"Action", "ListUsers"}, {"Version", "2010-05-08"}};
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                   {"Host", "iam.amazonaws.com"},
                   {"X-Amz-Date", "20150830T123600Z"}};
    req.payloadHash = kEmptyHash;
    auto r = kxaws::signV4(req, StorageCredentials{"AKIDEXAMPLE", secret, "", "", ""}, "us-east-1", "iam",
                           "20150830T123600Z");
    EXPECT_EQ(kxaws::sha256Hex(r.canonicalRequest), "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
    EXPECT_EQ(r.signature, "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
    EXPECT_EQ(r.signedHeaders, "content-type;host;x-amz-date");
}

TEST(SigV4, SessionTokenIsSignedLikeAnyOtherHeader)
{
    SigV4Request req;
    req.method = "HEAD";
    req.path = "/bucket/key";
    req.payloadHash = kEmptyHash;
    req.headers = {{"host", "h"}, {"x-amz-date", kDate}, {"x-amz-security-token", "  tok   en "}};
    auto r = kxaws::signV4(req, StorageCredentials{"A", "S", "tok en", "", ""}, "cn", "s3", kDate);
    EXPECT_NE(r.canonicalRequest.find("x-amz-security-token:tok en\n"), std::string::npos);
    EXPECT_EQ(r.signedHeaders, "host;x-amz-date;x-amz-security-token");
}

TEST(SigV4, UriEncodingOfKeysAndQueryValues)
{
    struct Case {
        const char *in;
        bool keepSlash;
        const char *out;
    };
    const Case cases[] = {
        {"/bucket/a b+c", true, "/bucket/a%20b%2Bc"},
        {"/bucket/dir/file~_-.mp4", true, "/bucket/dir/file~_-.mp4"},
        {"a/b", false, "a%2Fb"},
        {"\xe8\xaf\xbe.kxs", true, "%E8%AF%BE.kxs"},
        {"x=y&z", false, "x%3Dy%26z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kxaws::uriEncode(c.in, c.keepSlash), c.out) << c.in;
    EXPECT_EQ(kxaws::canonicalQuery({{"uploadId", "a/b=="}, {"partNumber", "3"}}), "partNumber=3&uploadId=a%2Fb%3D%3D");
    EXPECT_EQ(kxaws::canonicalQuery({{"uploads", ""}}), "uploads=");
}

TEST(SigV4, AmzDateIsUtc)
{
    EXPECT_EQ(kxaws::amzDate(1369353600), "20130524T000000Z");
}

} // namespace
