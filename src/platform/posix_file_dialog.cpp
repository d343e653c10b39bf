// The desktop's file dialog on POSIX: the desktop portal's file chooser where the session bus has
// one, else zenity, else kdialog.
#include <optional>
#include <utility>

#include "platform/backend.hpp"
#include "platform/file_dialog.hpp"
#include "platform/file_dialog_rules.hpp"
#include "platform/posix_internal.hpp"

namespace platform {

namespace {

// More than any list of chosen paths.
constexpr std::size_t kAnswerLimit = std::size_t{16} << 20;

// zenity and kdialog both end with status 0 when paths were chosen and 1 when the dialog was
// cancelled.
Result<std::vector<std::string>> chooseThroughHelper(const DialogHelper& helper,
                                                     const FileDialogRequest& request) {
  const bool zenity = helper.kind == DialogHelper::Zenity;
  const std::string name = zenity ? "zenity" : "kdialog";
  std::vector<std::string> argv = {name};
  for (std::string& arg : zenity ? ZenityArguments(request) : KdialogArguments(request))
    argv.push_back(std::move(arg));
  Result<HelperAnswer> answer = RunForAnswer(helper.path, std::move(argv), kAnswerLimit);
  if (!answer) {
    Failure failure = answer.error();
    failure.operation = "choose: " + failure.operation;
    return failure;
  }
  if (answer->status == 1) return std::vector<std::string>();
  if (answer->status != 0)
    return Failure("choose", name + " ended with exit status " + std::to_string(answer->status));
  return ChosenLines(answer->output);
}

}  // namespace

Result<std::vector<std::string>> ChooseFiles(const FileDialogRequest& request) {
  if (std::optional<Result<std::vector<std::string>>> chosen = ChooseThroughPortal(request))
    return std::move(*chosen);
  if (std::optional<DialogHelper> helper = FindDialogHelper())
    return chooseThroughHelper(*helper, request);
  return Failed("choose: no file dialog on this desktop (install zenity)");
}

}  // namespace platform
