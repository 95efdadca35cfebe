// The adapter-GUI binding: the one place through which the graph frames and the configuration
// dialog ask the main window to rebuild its adapter frames, without holding the window.
//
// The engine has no GUI toolkit, so the window and its frame container are kept as opaque
// handles that only the GUI interprets. Used on the main thread only.
#pragma once

#include <functional>

class TVLMSystemAdapterGUI;
using TVLMAdapterGUIEvent = std::function<void(TVLMSystemAdapterGUI& Sender)>;

class TVLMSystemAdapterGUI {
 public:
  // `AParent` is the owner (the root object); not owned.
  explicit TVLMSystemAdapterGUI(void* AParent) : FParent(AParent) {}

  TVLMSystemAdapterGUI(const TVLMSystemAdapterGUI&) = delete;
  TVLMSystemAdapterGUI& operator=(const TVLMSystemAdapterGUI&) = delete;

  // Raises OnPrepareGUI with this binding as sender when it is assigned; nothing otherwise.
  void DoPrepareGUI() {
    if (FEventOnPrepareGUI) {
      // A copy: the handler may unbind (and so clear the event) while it runs.
      auto handler = FEventOnPrepareGUI;
      handler(*this);
    }
  }

  void* Parent() const { return FParent; }
  void* GUIParent() const { return FGUIParent; }
  void SetGUIParent(void* Value) { FGUIParent = Value; }
  void* Form() const { return FForm; }
  void SetForm(void* Value) { FForm = Value; }
  const TVLMAdapterGUIEvent& OnPrepareGUI() const { return FEventOnPrepareGUI; }
  void SetOnPrepareGUI(TVLMAdapterGUIEvent Handler) { FEventOnPrepareGUI = std::move(Handler); }

 private:
  void* FGUIParent = nullptr;  // container of the frames (the main window)
  void* FForm = nullptr;       // the main window
  void* FParent;
  TVLMAdapterGUIEvent FEventOnPrepareGUI;
};
