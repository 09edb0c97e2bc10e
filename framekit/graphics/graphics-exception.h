// The exceptions of the graphics layer. The C interface and a few internal handlers catch them
// as std::exception and log what() in place of letting them cross the interface.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_EXCEPTION_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_EXCEPTION_H

#include <cstdint>
#include <exception>
#include <string>

class GraphicsException : public std::exception {
public:
    // file: the throwing source's path relative to the source tree (the build strips the root
    // from __FILE__), so messages read the same on every machine.
    GraphicsException(uint32_t line, const char* file);

    // Builds the text anew at each call and keeps it until the next one.
    const char* what() const noexcept override;
    virtual const char* GetType() const noexcept;

    uint32_t GetLine() const noexcept { return line_; }
    const std::string& GetFile() const noexcept { return file_; }

protected:
    // "[File] <file>\n[Line] <line>"
    std::string Details() const;
    // The text of a failed platform call: type, code in hexadecimal and decimal, description.
    std::string CodeAndDescription(int32_t hr, const std::string& description) const;
    // Keeps text as the cached message and returns its characters.
    const char* KeepMessage(std::string text) const noexcept;

private:
    uint32_t line_;
    std::string file_;
    mutable std::string message_;
};

// A failed platform call, with its result code (an HRESULT of the device layer).
class HrException : public GraphicsException {
public:
    HrException(uint32_t line, const char* file, int32_t hr);

    const char* what() const noexcept override;
    const char* GetType() const noexcept override;

    int32_t GetErrorCode() const noexcept { return hr_; }
    // The description of the code, line end included, or "Unidentified error code".
    static std::string ErrorText(int32_t hr);

private:
    int32_t hr_;
};

// A shader that could not be built, with the compiler's messages (taken as bytes, so text that
// is not terminated or not valid UTF-8 arrives as it was).
class ShaderException : public GraphicsException {
public:
    ShaderException(uint32_t line, const char* file, int32_t hr, const char* messages, size_t length);

    const char* what() const noexcept override;
    const char* GetType() const noexcept override;

    int32_t GetErrorCode() const noexcept { return hr_; }
    const std::string& GetMessages() const noexcept { return messages_; }

private:
    int32_t hr_;
    std::string messages_;
};

// Result codes of the device and display layers that the exceptions describe.
namespace fkhr {
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kNotFound = static_cast<int32_t>(0x887A0002u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x887A0004u);
constexpr int32_t kDeviceRemoved = static_cast<int32_t>(0x887A0005u);
constexpr int32_t kWaitTimeout = static_cast<int32_t>(0x887A0027u);
}  // namespace fkhr

#define FK_GRAPHICS_EXCEPTION() GraphicsException(__LINE__, __FILE__)
#define FK_HR_EXCEPTION(hr) HrException(__LINE__, __FILE__, (hr))
#define FK_SHADER_EXCEPTION(hr, messages, length) ShaderException(__LINE__, __FILE__, (hr), (messages), (length))
// Throws an HrException for a failed (negative) result.
#define FK_THROW_IF_FAILED(expr)                                  \
    do {                                                          \
        const int32_t fk_hr_result_ = (expr);                     \
        if (fk_hr_result_ < 0)                                    \
            throw HrException(__LINE__, __FILE__, fk_hr_result_); \
    } while (0)

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_EXCEPTION_H
