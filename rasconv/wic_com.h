// What the Windows build's PNG, JPEG and TIFF readers and writers share: COM
// on the calling thread, the imaging factory, the words for a failure code,
// and a COM stream over a C file the encoders write (and seek) through.
#ifndef RASCONV_WIC_COM_H
#define RASCONV_WIC_COM_H

#include <cstdio>
#include <string>

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

namespace rasconv {

using Microsoft::WRL::ComPtr;

// COM for as long as it lives, on its own thread (batch conversions run on
// several).  A thread that already has COM keeps what it had.
class ComThread {
public:
    ComThread();
    ~ComThread();
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;

private:
    bool ours_;
};

// The imaging factory; null with error set when the system has none.
ComPtr<IWICImagingFactory> imagingFactory(std::string* error);

// "0x88982F60: the image data is damaged", for a message's parentheses.
std::string wicWords(HRESULT code);

// A stream over an open binary file: the encoders write through it and seek
// back in it (TIFF points at its directory from its header).  The file
// stays the caller's.
ComPtr<IStream> fileStream(std::FILE* file);

}  // namespace rasconv

#endif  // RASCONV_WIC_COM_H
