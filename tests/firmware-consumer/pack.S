/* The pack the build made, as read-only data: assets_pack[] of
 * assets_pack_size bytes, at an odd address as a pack in flash may lie. */
	.section .rodata.assets,"a"
	.balign 4
	.byte 0
	.global assets_pack
assets_pack:
	.incbin ASSETS_PACK
assets_pack_end:
	.balign 4
	.global assets_pack_size
assets_pack_size:
	.word assets_pack_end - assets_pack
