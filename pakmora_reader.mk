# SPDX-License-Identifier: MIT
# pakmora_reader.mk -- the pack reader in a Make-based firmware build.
#
#   PAKMORA_DIR := third_party/pakmora          # optional: default is this file's folder
#   include $(PAKMORA_DIR)/pakmora_reader.mk
#   SRCS   += $(PAKMORA_READER_SRC) $(PAKMORA_LZ4_SRC)
#   CFLAGS += $(PAKMORA_READER_INC)             # for the code that calls the reader
#   # the reader's own objects: $(PAKMORA_READER_CFLAGS) (and, for
#   # $(PAKMORA_LZ4_SRC), $(PAKMORA_LZ4_CFLAGS)) on top of your -mcpu and -O
#
# Set before the include:
#   PAKMORA_READER_LZ4   own     the project's block decoder (default when it is in the tree)
#                        liblz4  LZ4_decompress_safe from lz4 sources: give PAKMORA_LZ4_DIR
#                                (a tree with lib/lz4.c, which joins PAKMORA_LZ4_SRC), or
#                                leave it empty when the firmware links an lz4 of its own
#   PAKMORA_READER_NO_LZ4, PAKMORA_READER_NO_RLE, PAKMORA_READER_NO_CACHE,
#   PAKMORA_READER_NO_JPEG = 1   leave that part out (docs/device.md, "Switches")
#
# Nothing here sets -O, -mcpu or -g: those stay the firmware's.  The lists
# are plain variables, so the fragment works with any recipe style.
PAKMORA_DIR ?= $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))

PAKMORA_READER_SRC := $(sort $(wildcard $(PAKMORA_DIR)/src/reader/*.c)) \
  $(sort $(wildcard $(PAKMORA_DIR)/src/format/*.c))
PAKMORA_READER_INC := -I$(PAKMORA_DIR)/include

ifneq ($(wildcard $(PAKMORA_DIR)/src/reader/lz4_block.c),)
PAKMORA_READER_LZ4 ?= own
else
PAKMORA_READER_LZ4 ?= liblz4
endif
ifeq ($(filter own liblz4,$(PAKMORA_READER_LZ4)),)
$(error PAKMORA_READER_LZ4 is own or liblz4, not '$(PAKMORA_READER_LZ4)')
endif

PAKMORA_READER_DEFS :=
PAKMORA_LZ4_SRC :=
PAKMORA_LZ4_CFLAGS :=
ifeq ($(PAKMORA_READER_LZ4),liblz4)
PAKMORA_READER_DEFS += -DPAKMORA_READER_LIBLZ4
ifneq ($(PAKMORA_LZ4_DIR),)
PAKMORA_READER_INC += -I$(PAKMORA_LZ4_DIR)/lib
PAKMORA_LZ4_SRC := $(PAKMORA_LZ4_DIR)/lib/lz4.c
# LZ4 without its C library: the compiler's copies, no heap.
PAKMORA_LZ4_CFLAGS := -ffunction-sections -fdata-sections -DLZ4_FREESTANDING=1 \
  -DLZ4_memcpy=__builtin_memcpy -DLZ4_memmove=__builtin_memmove -DLZ4_memset=__builtin_memset
endif
endif
PAKMORA_READER_DEFS += $(foreach s,LZ4 RLE CACHE JPEG,$(if $(filter 1,$(PAKMORA_READER_NO_$(s))),-DPAKMORA_READER_NO_$(s)))

# Strict C99 with warnings (not errors: a newer compiler may find new ones),
# one section per function so --gc-sections drops what is never called.
PAKMORA_READER_WARNINGS := -Wall -Wextra -pedantic
PAKMORA_READER_CFLAGS := -std=c99 $(PAKMORA_READER_WARNINGS) -ffunction-sections -fdata-sections \
  $(PAKMORA_READER_INC) -I$(PAKMORA_DIR)/src $(PAKMORA_READER_DEFS)
