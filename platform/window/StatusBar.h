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
  // Repaints the bar at once, without waiting for the event loop, so that each
  // text set is painted even when many follow one another.
  void SetText(const std::string& Text);
  // Text is Before + Name + After.  Where it is too wide for the panel, the middle
  // of Name gives way to "…", so that the words around the name and the name's own
  // end stay in view (a plain text gives way in its middle).  Text() stays whole.
  void SetText(const std::string& Before, const std::string& Name, const std::string& After);
  int Width() const { return FWidth; }
  void SetWidth(int Width);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Alignment);

 private:
  friend class TStatusBar;
  TStatusBar& FOwner;
  std::string FText;
  size_t FNameStart = 0;
  size_t FNameLength = 0;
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
  // The text of panel Index as it is painted now, shortened to fit.
  std::string PaintedText(int Index) const;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  friend class TStatusPanel;
  void PanelChanged();
  void DockAtBottom();
  // Each panel's frame, left to right.
  std::vector<QRect> PanelFrames() const;
  QString FittedText(const TStatusPanel& Panel, int Width) const;

  std::vector<std::unique_ptr<TStatusPanel>> FPanels;
};
