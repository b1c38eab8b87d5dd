/* The one LZ4 call the reader makes.  On the host it comes from liblz4; a
 * device build compiles LZ4's block decoder from its sources with
 * LZ4_FREESTANDING. */
#ifndef PAKMORA_READER_LZ4_H
#define PAKMORA_READER_LZ4_H

#include <lz4.h>

#endif
