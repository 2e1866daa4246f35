// TStatusBar: a bar docked at the bottom of its form, showing text panels side by
// side; the last panel reaches to the bar's right edge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TStatusBar;

class TStatusPanel {
 public:
  explicit TStatusPanel(TStatusBar& Owner) : FOwner(Owner) {}

  const std::string& Text() const { return FText; }
  // Repaints the bar at once, without waiting for the event loop, so that a long
  // run of work on the GUI thread still shows each text as it is set.
  void SetText(const std::string& Text);
  int Width() const { return FWidth; }
  void SetWidth(int Width);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Alignment);

 private:
  TStatusBar& FOwner;
  std::string FText;
  int FWidth = 50;
  TAlignment FAlignment = TAlignment::taLeftJustify;
};

class TStatusBar : public QWidget {
 public:
  // Height in pixels; the bar docks itself at the bottom of Parent.
  TStatusBar(QWidget* Parent, int Height);
  ~TStatusBar() override;

  TStatusPanel* AddPanel();
  TStatusPanel* Panels(int Index) const { return FPanels.at(static_cast<size_t>(Index)).get(); }
  int PanelCount() const { return static_cast<int>(FPanels.size()); }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  friend class TStatusPanel;
  void PanelChanged();
  void DockAtBottom();

  std::vector<std::unique_ptr<TStatusPanel>> FPanels;
};
