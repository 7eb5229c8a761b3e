// The protocol client of kivo-client, built into the test support library
// so that the serving tests speak to the manager with the same code.
#include "../../tools/kivo-client/ClientSession.cpp"
#include "../../tools/kivo-client/ChunkAssembler.cpp"
#include "../../tools/kivo-client/Wire.cpp"
