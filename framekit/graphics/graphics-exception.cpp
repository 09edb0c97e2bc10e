/*
 * Builds the texts the graphics exceptions report. Each starts with a type line. HrException and
 * ShaderException then add the code in hex and decimal with a description, and every exception
 * ends with its file and line. HrException takes its description from a fixed table, while
 * ShaderException uses the message text it was given. Each what() stores its text in message_, so
 * the pointer it returns lasts until the next what() on the same object.
 */
#include "graphics/graphics-exception.h"

#include <cstdio>

namespace {

struct ErrorEntry {
    int32_t code;
    const char* text;
};

// Our own descriptions for the codes the software device and the display layer throw. Each ends
// in a line end, as the system's message texts do.
const ErrorEntry kErrorTexts[] = {
    {fkhr::kFail, "Unspecified error\n"},
    {fkhr::kInvalidArg, "One or more arguments are invalid.\n"},
    {fkhr::kOutOfMemory, "There is not enough memory to complete the operation.\n"},
    {fkhr::kNotFound, "The requested object or output was not found.\n"},
    {fkhr::kUnsupported, "The requested operation is not supported by the device or display.\n"},
    {fkhr::kDeviceRemoved, "The graphics device has been removed or has stopped working.\n"},
    {fkhr::kWaitTimeout, "The time-out expired before the next frame was available.\n"},
};

const char kHrType[] = "Graphics D3D11 HRESULT Exception";

}  // namespace

// A null file becomes an empty string, so Details can always concatenate it.
GraphicsException::GraphicsException(uint32_t line, const char* file) : line_(line), file_(file ? file : "") {}

const char* GraphicsException::GetType() const noexcept {
    return "Graphics Exception";
}

std::string GraphicsException::Details() const {
    return "[File] " + file_ + "\n[Line] " + std::to_string(line_);
}

const char* GraphicsException::what() const noexcept {
    return KeepMessage(std::string(GetType()) + "\n" + Details());
}

HrException::HrException(uint32_t line, const char* file, int32_t hr) : GraphicsException(line, file), hr_(hr) {}

const char* HrException::GetType() const noexcept {
    return kHrType;
}

std::string HrException::ErrorText(int32_t hr) {
    for (const ErrorEntry& entry : kErrorTexts)
        if (entry.code == hr)
            return entry.text;
    // Any code missing from the table gets this fixed text instead of a description.
    return "Unidentified error code";
}

const char* GraphicsException::KeepMessage(std::string text) const noexcept {
    // message_ is replaced on each call, which is why the pointer from an earlier call no longer
    // holds.
    message_ = std::move(text);
    return message_.c_str();
}

std::string GraphicsException::CodeAndDescription(int32_t hr, const std::string& description) const {
    char code[40];
    // For hr = -1 this gives "0xFFFFFFFF (4294967295)", 23 characters, which fits the 40-byte
    // buffer.
    snprintf(code, sizeof(code), "0x%08X (%u)", static_cast<uint32_t>(hr), static_cast<uint32_t>(hr));
    return std::string(GetType()) + "\n[Error Code] " + code + "\n[Description] " + description + "\n" + Details();
}

const char* HrException::what() const noexcept {
    return KeepMessage(CodeAndDescription(hr_, ErrorText(hr_)));
}

ShaderException::ShaderException(uint32_t line, const char* file, int32_t hr, const char* messages, size_t length)
    : GraphicsException(line, file), hr_(hr), messages_(messages ? std::string(messages, length) : std::string()) {}

const char* ShaderException::GetType() const noexcept {
    return kHrType;
}

const char* ShaderException::what() const noexcept {
    return KeepMessage(CodeAndDescription(hr_, messages_));
}
