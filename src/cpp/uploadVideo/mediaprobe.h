#pragma once
// What the job reads of a media file inside the program, through libavformat: the play time a
// file declares (an added file's, a transcode's result). libav's own messages while it does
// so are errors only and go to the program's log, never to the terminal: a damaged file makes
// its decoders complain line after line.

#include <QString>

namespace kx::media {

// libav's messages of the whole process: errors only, each line into the program's log (dropped
// while there is no bridge). Any thread; only the first call does anything. Every in-process use
// of libav calls it first.
void keepLibavMessagesInLog();

// The play time the container declares, in microseconds, read as the file itself (a name
// that looks like an image sequence is that one file); -1 when the file does not open or
// declares none. *guessed (may be null) tells a time libav only estimated from the bit rate
// (an MP3 without its length header), which a file may well miss by more than a few percent.
qint64 declaredMicroseconds(const QString &path, bool *guessed = nullptr);

// Whether a sound or video file is still what it was when it was added, read without decoding:
// it opens as media with a sound or picture stream, and its samples lie within the file (by
// the sample table of an MP4 or MOV; any other container is walked packet by packet and must
// reach about the play time it declares). Empty when it is, and when the path holds no regular
// file (the step that reads it reports a missing one; a pipe cannot be read twice); otherwise
// what is wrong, for the user (also logged).
QString sourceFault(const QString &path);

// The play time an HLS playlist lists: the sum of its "#EXTINF:<seconds>," lines; -1 when the
// playlist cannot be read.
double playlistSeconds(const QString &path);

// Whether a result of `resultSeconds` is clearly shorter than a source that declares
// `declaredSeconds`: by more than a second and by more than 5 % of the source. A source that
// declares nothing (0 or less) has nothing to fall short of.
bool clearlyShorter(double resultSeconds, double declaredSeconds);

// What a probe or check child (ffprobe, ffmpeg asked for errors only) wrote on its error
// stream, into the program's log: one error line per line of `text`, named by `tool`. A file
// that makes a decoder complain on every frame is told by its first lines and a count.
void logToolMessages(const char *tool, const QByteArray &text);

} // namespace kx::media
