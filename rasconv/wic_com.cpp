#include "wic_com.h"

#include <cstdint>
#include <cstdio>

namespace rasconv {

ComThread::ComThread() {
    // S_FALSE: COM was there already, and is counted once more.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ours_ = SUCCEEDED(result);
}

ComThread::~ComThread() {
    if (ours_) CoUninitialize();
}

ComPtr<IWICImagingFactory> imagingFactory(std::string* error) {
    ComPtr<IWICImagingFactory> factory;
    const HRESULT result =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (FAILED(result)) {
        *error = "the Windows Imaging Component is not available (" + wicWords(result) + ")";
        return nullptr;
    }
    return factory;
}

std::string wicWords(HRESULT code) {
    struct Known {
        HRESULT code;
        const char* words;
    };
    static const Known known[] = {
        {WINCODEC_ERR_BADIMAGE, "the image data is damaged"},
        {WINCODEC_ERR_BADHEADER, "the header is damaged"},
        {WINCODEC_ERR_BADSTREAMDATA, "the data is damaged"},
        {WINCODEC_ERR_STREAMREAD, "the data could not be read"},
        {WINCODEC_ERR_FRAMEMISSING, "the image is missing"},
        {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "not a file the decoder can read"},
        {WINCODEC_ERR_COMPONENTNOTFOUND, "no codec for it"},
        {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "a pixel layout the codec does not take"},
        {WINCODEC_ERR_UNSUPPORTEDOPERATION, "the codec cannot do that"},
        {WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "the image size is out of range"},
        {WINCODEC_ERR_VALUEOUTOFRANGE, "a value is out of range"},
        {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), "the data ends early"},
        {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "the disk is full"},
        {STG_E_MEDIUMFULL, "the disk is full"},
        {STG_E_WRITEFAULT, "write failed"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_INVALIDARG, "an argument was refused"},
        {E_NOTIMPL, "not implemented"},
        {E_FAIL, "failed"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(code)));
    for (const Known& k : known) {
        if (k.code == code) return std::string(hex) + ": " + k.words;
    }
    return std::string("error ") + hex;
}

namespace {

class FileStream final : public IStream {
public:
    explicit FileStream(std::FILE* file) : file_(file) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) override {
        const size_t got = std::fread(buffer, 1, count, file_);
        if (done != nullptr) *done = static_cast<ULONG>(got);
        if (got < count && std::ferror(file_) != 0) return STG_E_READFAULT;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) override {
        const size_t put = std::fwrite(buffer, 1, count, file_);
        if (done != nullptr) *done = static_cast<ULONG>(put);
        return put == count ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        const int whence = origin == STREAM_SEEK_CUR ? SEEK_CUR : origin == STREAM_SEEK_END ? SEEK_END : SEEK_SET;
        if (_fseeki64(file_, move.QuadPart, whence) != 0) return STG_E_INVALIDFUNCTION;
        if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        const __int64 at = _ftelli64(file_);
        _fseeki64(file_, 0, SEEK_END);
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
        _fseeki64(file_, at, SEEK_SET);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return std::fflush(file_) == 0 ? S_OK : STG_E_MEDIUMFULL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    ~FileStream() = default;
    std::FILE* file_;
    LONG references_ = 1;
};

}  // namespace

ComPtr<IStream> fileStream(std::FILE* file) {
    ComPtr<IStream> stream;
    stream.Attach(new FileStream(file));
    return stream;
}

}  // namespace rasconv
