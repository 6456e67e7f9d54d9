// TForm: the base of the program's windows.  A form's layout is a Qt
// Designer .ui file compiled (uic) into the derived class, which owns the
// generated Ui class and builds itself in its constructor:
//
//   class TForm1 : public ui::TForm {
//    public:
//     TForm1() {
//       ui_.setupUi(this);
//       ui::Connect(ui_.Button1, this, &TForm1::Button1Click);
//     }
//     void Button1Click(QObject* sender);
//    private:
//     Ui::TForm1 ui_;
//   };
//
// Bounds.  As with the forms this layer stands in for, a form's designed
// bounds are its outer rectangle, frame included, in pixels at 96 dpi, which
// are Qt's device-independent pixels (Qt scales them on a denser screen).
// The width and height are the layout's own geometry, which setupUi applies
// with resize().  uic drops a window's x and y, so the designed position is
// given in the .ui as two dynamic properties of the form:
//
//   <property name="Left" stdset="0"><number>258</number></property>
//   <property name="Top" stdset="0"><number>157</number></property>
//
// When the form is first shown, its size then is taken as the outer size: the
// client area gets that size less the frame the platform reports, and the
// frame's top-left corner goes to (Left, Top); without them the platform
// places the window.  What the platform allows:
//   offscreen  a frame of 2 pixels a side, known at once: the frame rectangle
//              is exactly the designed one, the client area 4 pixels smaller
//              each way.
//   X11        the frame is drawn by the window manager once the window is
//              mapped, so it is not known yet: the client area gets the whole
//              designed size and the frame adds to it.  The position is asked
//              for as the frame's (north-west gravity), which
//              window managers generally honour.
//   Wayland    clients cannot place their windows; only the size applies.
#pragma once

#include <QWidget>
#include <string>

namespace ui {

class TForm : public QWidget {
  Q_OBJECT

 public:
  explicit TForm(QWidget* parent = nullptr);
  // Leaves the application; if this was the main form, it has none until the
  // next form is made.
  ~TForm() override;

  // The window's title, code page 1251.
  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // Closes (hides) the form.  Closing the main form ends Application->Run.
  void Close();

  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceAsDesigned();

  bool placed_ = false;  // the designed bounds apply once, at the first show
};

}  // namespace ui
