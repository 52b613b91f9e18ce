// The one translation unit that holds stb's implementations. Only the PNG,
// JPEG and GIF decoders are built: the others (PSD, HDR, PIC, PNM, TGA) are
// never needed and are where hostile files find the most faults. Nothing
// here touches the file system.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Larger sides are refused by the decoder itself, a second line behind the
// pixel count checked from the header.
#define STBI_MAX_DIMENSIONS (1 << 16)
#include <stb/stb_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
