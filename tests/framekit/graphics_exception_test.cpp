// The graphics layer's exceptions and their texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/graphics-exception.h"

namespace {

// The file name the exceptions are built with; the expected texts below repeat it verbatim after
// "[File] ".
const char kViewSource[] = "framekit/graphics/d3d11/graphics-view-d3d11.cpp";

// Each case builds one exception and compares its whole what() text. Named codes have a
// description that ends in a newline, so a blank line comes before "[File]". The unknown-code
// fallback and the shader message do not, so "[File]" follows on the next line.
TEST(GraphicsExceptions, TextsCarryTypeCodeDescriptionFileAndLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Only 25 bytes are passed, which is exactly "error X3000: syntax error". The newline and "not
    // this" lie past that length and must not reach the description.
    const char shader_bytes[] = "error X3000: syntax error\nnot this";
    const Case cases[] = {
        {"plain", GraphicsException(12, kViewSource).what(),
         "Graphics Exception\n[File] framekit/graphics/d3d11/graphics-view-d3d11.cpp\n[Line] 12"},
        {"device removed", HrException(45, kViewSource, fkhr::kDeviceRemoved).what(),
         "Graphics D3D11 HRESULT Exception\n[Error Code] 0x887A0005 (2289696773)\n"
         "[Description] The graphics device has been removed or has stopped working.\n\n"
         "[File] framekit/graphics/d3d11/graphics-view-d3d11.cpp\n[Line] 45"},
        {"invalid argument", HrException(3, "f.cpp", fkhr::kInvalidArg).what(),
         "Graphics D3D11 HRESULT Exception\n[Error Code] 0x80070057 (2147942487)\n"
         "[Description] One or more arguments are invalid.\n\n[File] f.cpp\n[Line] 3"},
        {"unknown code", HrException(7, "f.cpp", 0x12345678).what(),
         "Graphics D3D11 HRESULT Exception\n[Error Code] 0x12345678 (305419896)\n"
         "[Description] Unidentified error code\n[File] f.cpp\n[Line] 7"},
        {"shader", ShaderException(9, "s.cpp", fkhr::kFail, shader_bytes, 25).what(),
         "Graphics D3D11 HRESULT Exception\n[Error Code] 0x80004005 (2147500037)\n"
         "[Description] error X3000: syntax error\n[File] s.cpp\n[Line] 9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(GraphicsExceptions, EveryNamedCodeHasADescription) {
    // Every named code must map to its own description, not the fallback, and that description
    // must end in '\n'; this is why the expected texts show a blank line before "[File]".
    for (int32_t code : {fkhr::kFail, fkhr::kInvalidArg, fkhr::kOutOfMemory, fkhr::kNotFound, fkhr::kUnsupported,
                         fkhr::kDeviceRemoved, fkhr::kWaitTimeout}) {
        std::string text = HrException::ErrorText(code);
        EXPECT_NE(text, "Unidentified error code") << std::hex << code;
        EXPECT_EQ(text.back(), '\n');
    }
}

// what() may be read more than once, so the text must come out the same on every call and must not
// grow or be rebuilt differently.
TEST(GraphicsExceptions, WhatTwiceGivesTheSameText) {
    HrException e(45, kViewSource, fkhr::kNotFound);
    std::string first = e.what();
    std::string second = e.what();
    EXPECT_EQ(first, second);
}

TEST(GraphicsExceptions, ShaderMessagesAreTakenAsBytes) {
    // Seven bytes, of which six are passed: 'y' is left out, while the zero and 0xFF bytes inside
    // the length are kept.
    const char bytes[] = {'b', 'a', 'd', '\0', '\xFF', 'x', 'y'};  // not terminated, holds a zero
    ShaderException e(1, "s.cpp", fkhr::kFail, bytes, 6);
    EXPECT_EQ(e.GetMessages(), std::string(bytes, 6));
    std::string text(e.what(), strlen(e.what()));
    // what() is a C string, so it ends at the zero byte the compiler sent; the messages keep all.
    EXPECT_EQ(text.find("[Description] bad"), text.find("[Description]"));
}

TEST(GraphicsExceptions, CaughtAsStandardExceptionsAndCopied) {
    try {
        // The macro supplies the current file and line itself.
        throw FK_HR_EXCEPTION(fkhr::kUnsupported);
    } catch (const std::exception& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("0x887A0004"), std::string::npos);
        // The build strips the source root, so the file is named by its path in the tree.
        EXPECT_NE(text.find("[File] tests/framekit/graphics_exception_test.cpp\n"), std::string::npos) << text;
    }

    ShaderException original(5, "s.cpp", fkhr::kFail, "msg", 3);
    ShaderException copy = original;
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_EQ(copy.GetErrorCode(), fkhr::kFail);

    bool caught_as_hr = false;
    // ShaderException reports the HRESULT type text, yet it must be caught as GraphicsException
    // and not as HrException. So it cannot derive publicly from HrException.
    try {
        throw copy;
    } catch (const HrException&) {
        caught_as_hr = true;
    } catch (const GraphicsException& e) {
        EXPECT_STREQ(e.GetType(), "Graphics D3D11 HRESULT Exception");
    }
    EXPECT_FALSE(caught_as_hr);
}

TEST(GraphicsExceptions, ThrowIfFailedThrowsOnlyForFailures) {
    // 0 and 1 both count as success and must not throw.
    EXPECT_NO_THROW(FK_THROW_IF_FAILED(0));
    EXPECT_NO_THROW(FK_THROW_IF_FAILED(1));
    try {
        FK_THROW_IF_FAILED(fkhr::kOutOfMemory);
        ADD_FAILURE() << "no exception";
    } catch (const HrException& e) {
        EXPECT_EQ(e.GetErrorCode(), fkhr::kOutOfMemory);
        // The macro records the line it was used on, so the line must be set.
        EXPECT_GT(e.GetLine(), 0u);
    }
}

}  // namespace
