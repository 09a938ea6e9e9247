/*
 * Drives the Windows Imaging Component behind two calls. ReencodePng decodes the first frame of an
 * image held in memory, puts a Fant scaler in front of it when a side is too long, converts it to
 * 32-bit BGRA and hands it to EncodePng. SaveWindowPng copies a window's client area into a GDI
 * bitmap and hands that to the same encoder, then writes the bytes to a file. Each call creates
 * its own imaging factory, and every COM pointer goes into a Com wrapper right after the call that
 * returns it.
 */
#include "brivel-tray/ui/common/wic.h"

#include <wincodec.h>

#include <algorithm>
#include <fstream>

#include "brivel-tray/ui/common/gdi.h"
#include "common/base/format.h"
#include "common/sys/com.h"

namespace brivel::tray::ui {
namespace {

using sys::Com;
using sys::ComError;

base::Result<Com<IWICImagingFactory>> ImagingFactory() {
  IWICImagingFactory* factory = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return base::Fail(ComError("creating the imaging factory", hr));
  return Com<IWICImagingFactory>(factory);
}

// Encodes `source` as PNG into memory.
base::Result<std::string> EncodePng(IWICImagingFactory* factory, IWICBitmapSource* source) {
  IStream* rawStream = nullptr;
  // With TRUE the HGLOBAL is freed together with the stream, so the encoded bytes must be copied
  // out before this function returns.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &rawStream);
  if (FAILED(hr)) return base::Fail(ComError("CreateStreamOnHGlobal", hr));
  Com<IStream> stream(rawStream);
  IWICBitmapEncoder* rawEncoder = nullptr;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &rawEncoder);
  if (FAILED(hr)) return base::Fail(ComError("creating the PNG encoder", hr));
  Com<IWICBitmapEncoder> encoder(rawEncoder);
  // WICBitmapEncoderNoCache writes straight into the stream; the frame steps below keep WIC's
  // order: Initialize, SetSize, SetPixelFormat, WriteSource, then the frame's commit before the
  // encoder's.
  if (hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache); FAILED(hr)) {
    return base::Fail(ComError("starting the PNG encoder", hr));
  }
  IWICBitmapFrameEncode* rawFrame = nullptr;
  if (hr = encoder->CreateNewFrame(&rawFrame, nullptr); FAILED(hr)) return base::Fail(ComError("new frame", hr));
  Com<IWICBitmapFrameEncode> frame(rawFrame);
  UINT width = 0;
  UINT height = 0;
  source->GetSize(&width, &height);
  // BGRA is only a request: SetPixelFormat may change `format` to the nearest one the encoder
  // supports, and WriteSource converts the source's pixels to that.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (hr = frame->Initialize(nullptr); FAILED(hr)) return base::Fail(ComError("frame", hr));
  if (hr = frame->SetSize(width, height); FAILED(hr)) return base::Fail(ComError("frame size", hr));
  if (hr = frame->SetPixelFormat(&format); FAILED(hr)) return base::Fail(ComError("frame format", hr));
  if (hr = frame->WriteSource(source, nullptr); FAILED(hr)) return base::Fail(ComError("writing the image", hr));
  if (hr = frame->Commit(); FAILED(hr)) return base::Fail(ComError("frame commit", hr));
  if (hr = encoder->Commit(); FAILED(hr)) return base::Fail(ComError("encoder commit", hr));

  HGLOBAL memory = nullptr;
  if (hr = GetHGlobalFromStream(stream.get(), &memory); FAILED(hr)) return base::Fail(ComError("stream", hr));
  STATSTG stat{};
  // The HGLOBAL can be larger than what was written, so the length comes from the stream's Stat
  // rather than from the memory block.
  if (hr = stream->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) return base::Fail(ComError("stream size", hr));
  const auto* bytes = static_cast<const char*>(GlobalLock(memory));
  if (bytes == nullptr) return base::Fail("the encoded image could not be read");
  std::string out(bytes, static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return out;
}

// `source` converted to 32-bit colour with alpha.
base::Result<Com<IWICBitmapSource>> ToBgra(IWICImagingFactory* factory, IWICBitmapSource* source) {
  IWICFormatConverter* rawConverter = nullptr;
  HRESULT hr = factory->CreateFormatConverter(&rawConverter);
  if (FAILED(hr)) return base::Fail(ComError("creating the format converter", hr));
  Com<IWICFormatConverter> converter(rawConverter);
  // Nothing is converted here; the converter is a stage that yields BGRA pixels when the encoder's
  // WriteSource reads from it.
  hr = converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                             WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return base::Fail(ComError("converting the pixel format", hr));
  return Com<IWICBitmapSource>(converter.release());
}

}  // namespace

base::Result<PngImage> ReencodePng(std::span<const std::uint8_t> png, std::uint32_t maxSide) {
  auto factory = ImagingFactory();
  if (!factory) return base::Fail(factory.error());
  IWICStream* rawStream = nullptr;
  HRESULT hr = (*factory)->CreateStream(&rawStream);
  if (FAILED(hr)) return base::Fail(ComError("creating a stream", hr));
  Com<IWICStream> stream(rawStream);
  // InitializeFromMemory takes a DWORD length, so larger inputs are refused before the cast; the
  // const_cast only fits the API's BYTE* parameter.
  if (png.size() > UINT32_MAX) return base::Fail("image too large");
  hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  if (FAILED(hr)) return base::Fail(ComError("reading the image", hr));
  IWICBitmapDecoder* rawDecoder = nullptr;
  // With no vendor given, the decoder is picked from the stream's contents, so any format WIC can
  // decode gets through here, not only PNG; only frame 0 is used.
  hr = (*factory)->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &rawDecoder);
  if (FAILED(hr)) return base::Fail(ComError("decoding the image", hr));
  Com<IWICBitmapDecoder> decoder(rawDecoder);
  IWICBitmapFrameDecode* rawFrame = nullptr;
  if (hr = decoder->GetFrame(0, &rawFrame); FAILED(hr)) return base::Fail(ComError("decoding the image", hr));
  Com<IWICBitmapSource> picture(rawFrame);

  UINT width = 0;
  UINT height = 0;
  if (hr = picture->GetSize(&width, &height); FAILED(hr) || width == 0 || height == 0) {
    return base::Fail("the image has no size");
  }
  if (width > maxSide || height > maxSide) {
    // Example: 1024 by 512 with maxSide 256 gives factor 0.25 and 256 by 128. The +0.5 rounds to
    // nearest, std::max keeps a thin side at one pixel (10000 by 1 gives 256 by 1), and std::min
    // keeps rounding from pushing a side past maxSide.
    const double factor = static_cast<double>(maxSide) / std::max(width, height);
    const UINT scaledWidth = std::max<UINT>(1, static_cast<UINT>(width * factor + 0.5));
    const UINT scaledHeight = std::max<UINT>(1, static_cast<UINT>(height * factor + 0.5));
    IWICBitmapScaler* rawScaler = nullptr;
    if (hr = (*factory)->CreateBitmapScaler(&rawScaler); FAILED(hr)) return base::Fail(ComError("scaler", hr));
    Com<IWICBitmapScaler> scaler(rawScaler);
    hr = scaler->Initialize(picture.get(), std::min(scaledWidth, maxSide), std::min(scaledHeight, maxSide),
                            WICBitmapInterpolationModeFant);
    if (FAILED(hr)) return base::Fail(ComError("scaling the image", hr));
    // The scaler now stands in for the frame, and the size is read again so the returned width and
    // height match the scaler's output.
    picture = Com<IWICBitmapSource>(scaler.release());
    picture->GetSize(&width, &height);
  }
  auto bgra = ToBgra(factory->get(), picture.get());
  if (!bgra) return base::Fail(bgra.error());
  auto encoded = EncodePng(factory->get(), bgra->get());
  if (!encoded) return base::Fail(encoded.error());
  return PngImage{std::move(*encoded), width, height};
}

base::Result<void> SaveWindowPng(HWND window, const std::filesystem::path& file) {
  RECT client{};
  if (!GetClientRect(window, &client)) return base::Fail("GetClientRect failed");
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  WindowDc source = GetWindowDc(window);
  MemoryDc memory(CreateCompatibleDC(source.get()));
  UniqueBitmap picture(CreateCompatibleBitmap(source.get(), width, height));
  // All three GDI objects are made before any is checked, so this one test covers a failure in any
  // of them.
  if (!source || !memory || !picture) return base::Fail("no device context for the window");
  {
    // The selection lives only inside this block, so it has ended before WIC reads `picture`.
    Selection selected = Select(memory.get(), picture.get());
    BitBlt(memory.get(), 0, 0, width, height, source.get(), 0, 0, SRCCOPY);
  }
  auto factory = ImagingFactory();
  if (!factory) return base::Fail(factory.error());
  IWICBitmap* rawBitmap = nullptr;
  // With WICBitmapIgnoreAlpha the bitmap's fourth byte is not read as alpha, so the PNG comes out
  // opaque.
  HRESULT hr = (*factory)->CreateBitmapFromHBITMAP(picture.get(), nullptr, WICBitmapIgnoreAlpha, &rawBitmap);
  if (FAILED(hr)) return base::Fail(ComError("reading the window's picture", hr));
  Com<IWICBitmap> bitmap(rawBitmap);
  auto encoded = EncodePng(factory->get(), bitmap.get());
  if (!encoded) return base::Fail(encoded.error());
  // trunc replaces any earlier file of that name; a failed open or write leaves the stream failed,
  // which the flush test reports.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(encoded->data(), static_cast<std::streamsize>(encoded->size()));
  if (!out.flush()) return base::Fail(base::Format("writing %s failed", file.string()));
  return {};
}

}  // namespace brivel::tray::ui
