// The shared library is the internal static library linked whole; the version script
// cmake/qkplayer.map decides which of its symbols are exported.
