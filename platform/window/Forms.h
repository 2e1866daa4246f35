// TForm: a top-level window set up from fixed properties (caption,
// client size, border, position, font, icon, OnCreate), that can take files
// dropped from a file manager and has a message method for the layer's messages.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "platform/window/Messages.h"

enum class TFormBorderStyle { bsSizeable, bsSingle };
enum class TPosition { poDefaultPlace, poScreenCenter };
// Border icons, combined as a bit set.
enum TBorderIcon : unsigned { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4 };
using TBorderIcons = unsigned;

class TForm : public QWidget {
 public:
  TForm();
  ~TForm() override;

  HWND Handle() { return this; }

  void SetCaption(const std::string& Caption);
  std::string Caption() const;
  // The client area (the form's inside, without the frame the window manager adds).
  void SetClientSize(int Width, int Height);
  // bsSingle: the user cannot resize the form.
  void SetBorderStyle(TFormBorderStyle Style);
  void SetBorderIcons(TBorderIcons Icons);
  void SetPosition(TPosition Position) { FPosition = Position; }
  // Family and height in pixels; the controls take the form's font.  Missing
  // glyphs (Chinese, say) come from the system's fallback fonts.
  void SetWindowFont(const std::string& Family, int PixelHeight);
  // The window icon, from a Qt resource (":/...").  False when it cannot be read.
  bool SetIconResource(const std::string& ResourceName);

  // Fired by the application once the form is made (TApplication::CreateForm).
  std::function<void(TObject* Sender)> OnCreate;

  // The message method: gets what the application's OnMessage hook left
  // unhandled.  A form that handles no drop releases the drop's handle here.
  virtual void Dispatch(TMessage& Message);

  // DragAcceptFiles sets this.
  void SetAcceptsDroppedFiles(bool Accept);
  bool AcceptsDroppedFiles() const { return FAcceptsDroppedFiles; }

 protected:
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragMoveEvent(QDragMoveEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  friend class TApplication;
  void DoCreate();
  void ApplyWindowFlags();
  void ApplySizeRule();
  // The action to answer a drag with, or none when the drag is refused.
  std::optional<Qt::DropAction> DropActionFor(const QDropEvent& Event) const;

  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TPosition FPosition = TPosition::poDefaultPlace;
  bool FAcceptsDroppedFiles = false;
  bool FPlaced = false;
};
