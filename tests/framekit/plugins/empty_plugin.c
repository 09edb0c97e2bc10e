/* A plug-in library with neither contract entry: the engine loads it without a load call. */
int fixture_empty_marker(void);

int fixture_empty_marker(void) {
    return 1;
}
