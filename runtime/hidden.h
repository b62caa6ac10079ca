// Read before every C++ file of the ARM build. -fvisibility=hidden covers definitions only; this
// covers declarations too, so that no address is fetched from a GOT that nobody relocates.
#pragma GCC visibility push(hidden)
