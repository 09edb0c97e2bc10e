// Build helper: writes <in> to <out> with every byte combined with <value> by exclusive or.
// The library turns the resource back into the tool with the same value.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: mp4mender_scramble <in> <out> <value>\n");
        return 2;
    }
    const unsigned value = unsigned(strtoul(argv[3], nullptr, 0)) & 0xff;
    FILE *in = fopen(argv[1], "rb");
    FILE *out = in ? fopen(argv[2], "wb") : nullptr;
    if (!in || !out) {
        fprintf(stderr, "mp4mender_scramble: cannot open %s\n", in ? argv[2] : argv[1]);
        return 1;
    }
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        for (size_t i = 0; i < n; ++i)
            buf[i] ^= value;
        if (fwrite(buf, 1, n, out) != n)
            return 1;
    }
    return fclose(out) == 0 && !ferror(in) ? 0 : 1;
}
