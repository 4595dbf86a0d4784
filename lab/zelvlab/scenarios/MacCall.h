#pragma once
// What the Mac call scenarios share: a Mac with Tessarine and its ISDN
// adapter on line "ws2-bri" (MSN 4721), a Windows 2000 workstation with a
// Vintorra USB adapter and the CAPI stack on "ws1-bri" (MSN 4711), in one
// world; the workstation's CAPI application calls the Mac, whose driver
// answers and echoes every block.
#include <memory>
#include <optional>

#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "sim/macbundles/IsdnLine.h"

namespace lab::mac {

class MacCall {
 public:
  explicit MacCall(ScenarioContext& ctx) : ctx_(ctx), desktop_(ctx, Options()), exchange_(desktop_.World()) {
    auto lines = lab::windows::AddWorkstationLines(exchange_);
    ws1_ = &lab::capi::BuildCapiWorkstation(desktop_.World(), exchange_, lines.ws1, "ws1", ctx.Disks());
    line_ = sim::macbundles::AttachIsdnBundleLine(desktop_.Machine(), exchange_, lines.ws2);
  }
  ~MacCall() {
    app_.reset();
    if (booted_) ws1_->Shutdown();
  }
  TessarineDesktop& Desktop() { return desktop_; }
  sim::isdn::Exchange& Exchange() { return exchange_; }
  sim::macbundles::IsdnBundleLine& Line() { return *line_; }

  bool BootWorkstation() {
    std::string error;
    booted_ = ctx_.Check(lab::windows::BootWindowsMachine(*ws1_, &error), "ws1 boots " + error);
    return booted_;
  }
  // ws1's application calls 4721 and sends the blocks; the result when it ended.
  void StartCall(std::size_t blocks) {
    app_ = std::make_unique<lab::capi::Application>(*ws1_, "capiapp.exe");
    app_->Start([this, blocks](capi2032::testing::CapiTestApp& app) {
      if (app.Register() != 0) return;
      app.Listen();
      result_ = app.Call("4721", blocks);
      app.Release();
    });
  }
  const std::optional<capi2032::testing::CapiTestApp::Result>& Result() const { return result_; }
  bool CheckCall(std::size_t blocks) {
    bool ok = ctx_.Check(result_ && result_->connected && result_->b3Connected, "the Mac's driver answers ws1's call");
    ok = ctx_.Check(result_ && result_->sent == blocks && result_->received == blocks,
                    "ws1 sends " + std::to_string(blocks) + " blocks and receives the Mac's echo of each") && ok;
    return ok;
  }

 private:
  static MacMachineOptions Options() {
    MacMachineOptions o;
    o.isdn.countsAmounts = true;
    return o;
  }
  ScenarioContext& ctx_;
  TessarineDesktop desktop_;
  sim::isdn::Exchange exchange_;
  emu::Machine* ws1_ = nullptr;
  std::unique_ptr<sim::macbundles::IsdnBundleLine> line_;
  std::unique_ptr<lab::capi::Application> app_;
  std::optional<capi2032::testing::CapiTestApp::Result> result_;
  bool booted_ = false;
};

}  // namespace lab::mac
