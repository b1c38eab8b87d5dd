#include "codec/scratch_buffer.h"

namespace pakmora {

ScratchBuffer g_scratch_buffer;  // static storage: zero at load

}  // namespace pakmora
