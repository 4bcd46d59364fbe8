#include "acquisition/page_loop.hpp"

#include <limits>

#include "acquisition/image_control.hpp"
#include "acquisition/page_pipeline.hpp"
#include "acquisition/scan_form.hpp"
#include "acquisition/scanner_control.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"

namespace autotallix {
namespace {

constexpr std::int32_t kCompression = 5;
constexpr std::int32_t kNativeTransfer = 0;

// A step under the continue-on-error rule: a failure skips it and counts as false.
template <typename Step>
auto quietly(Step&& step) noexcept -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    return decltype(step())();
  }
}

// Records how the device's batch ended and, for a fault or a stall, says why and after how
// many pages: the operator must know to clear a jam or close a cover. A cancel was asked for:
// the job's outcome tells it, not as a fault. Returns how the batch ended.
BatchEnd recordBatchEnd(ComponentState& state, ScannerControl& twain, std::int32_t pages) {
  const BatchEnd end = quietly([&] { return twain.batchEnd(); });
  if (end == BatchEnd::Complete) return end;
  const std::string report = quietly([&] { return twain.deviceReport(); });
  state.job.batchEnd = end;
  state.job.deviceReport = report;
  if (end == BatchEnd::Cancelled) return end;
  if (pages == 0) {
    fnShowMessage(state, 9, "The scanner reported: " + report, style::Critical, kMessageTitle);
  } else {
    fnShowMessage(state, 9, "The scanner stopped after " + pagesText(pages) + ": " + report, style::Critical,
                  kMessageTitle);
  }
  return end;
}

// The no-scanner exit. Taken from the negotiation, each of its steps goes on past a failure;
// taken after the first ScanPage, a failure goes to the page loop's handler. What the device
// reported, if anything, comes first.
std::int32_t noScanner(ComponentState& state, ScanForm& form, bool continueOnError) {
  if (recordBatchEnd(state, form.ctrlTwain(), 0) == BatchEnd::Cancelled) {
    quietly([&] {
      form.ctrlTwain().CloseSource();
      return 0;
    });
    return 0;
  }
  const auto run = [&](auto&& action) {
    if (!continueOnError) return action();
    quietly([&] {
      action();
      return 0;
    });
  };
  fnShowMessage(state, 1, "Scanner not found", style::Exclamation, kMessageTitle);
  run([&] { form.setMousePointer(pointer::Default); });
  run([&] { form.ctrlTwain().CloseSource(); });
  return 0;
}

}  // namespace

std::int32_t fnScanPages(ComponentState& state, ScanForm& form, bool showInterface, std::int32_t resolution,
                         std::int32_t pixelType, std::int32_t pageLimit, bool duplex, bool invert) {
  std::int32_t result = 0;
  try {
    form.setMousePointer(pointer::Hourglass);
    ScannerControl& twain = form.ctrlTwain();
    twain.setMaxPages(pageLimit);

    // Negotiation: a refusal or a failure leaves the source on its own setting; only the
    // first pixel-type answer tells whether there is a scanner at all.
    if (!quietly([&] { return twain.NegotiateCapability(cap::PixelType, pixelType); })) {
      return noScanner(state, form, true);
    }
    quietly([&] { return twain.NegotiateCapability(cap::PixelType, pixelType); });
    quietly([&] { return twain.NegotiateCapability(cap::XResolution, resolution); });
    quietly([&] { return twain.NegotiateCapability(cap::YResolution, resolution); });
    const bool duplexSupported = quietly([&] {
      CapabilityValue value;
      std::int32_t itemType = 0;
      return twain.GetCapability(cap::Duplex, value, itemType);
    });
    if (duplexSupported) quietly([&] { return twain.NegotiateCapability(cap::DuplexEnabled, duplex); });

    FrameObject frameObject;
    frameObject.frame = Frame{0, 0, 8.3, 11.8};
    twain.NegotiateCapability(cap::Frame, frameObject);

    ImageControl& image = form.ctrlImage();
    image.setAutoScale(1);
    twain.setTransferMode(kNativeTransfer);
    // A host that asked the job to stop may not have reached the control itself.
    const auto scanPage = [&](bool show) {
      if (state.cancelRequested) twain.cancel();
      return twain.ScanPage(show);
    };
    PageHandle handle = scanPage(showInterface);
    if (!handle) return noScanner(state, form, false);

    const bool append = true;
    const std::string tiffPath = state.g_strPath + "/" + state.g_strFileName + ".tif";
    PagePipeline pipeline(state, form, tiffPath, kCompression, append);
    while (handle) {
      image.setHDIB(std::move(handle));
      handle = nullptr;  // the image control holds the page until the next one replaces it
      if (invert) image.Invert();
      pipeline.save();  // written while the next page is scanned
      // A host's cancel ends the batch here: the pages so far are kept.
      if (state.cancelRequested) {
        state.job.batchEnd = BatchEnd::Cancelled;
        break;
      }
      handle = scanPage(false);
    }
    const std::int32_t pages = pipeline.finish();
    recordBatchEnd(state, twain, pages);
    twain.CloseSource();
    result = pages;
  } catch (const RuntimeError& error) {
    fnShowMessage(state, 9, error.description(), style::Critical, kMessageTitle);
  } catch (const std::exception& error) {
    fnShowMessage(state, 9, failureText(error), style::Critical, kMessageTitle);
  }
  quietly([&] {
    form.setMousePointer(pointer::Default);
    return 0;
  });
  return result;
}

}  // namespace autotallix
