/*
 * Translates menu labels through a fixed table in which each row holds one text in eight
 * languages, the English one doubling as the lookup key. menu_language reduces the system's
 * language tags to one of the codes in kMenuLanguages; menu_text turns such a code into a column
 * index, finds the row by its English text and returns that cell. The rows may stand in any order,
 * but the cells must follow the order of kMenuLanguages, because an index found there is used
 * directly on a row. No state is kept between calls.
 */
#include "shell/menu_texts.hpp"

#include <array>

namespace shell {

namespace {

// en, ar, es, fa, pt, ru, tr, zh-Hans
using Row = std::array<std::string_view, 8>;

// A row with fewer than eight texts still compiles: the missing cells become empty views, and
// those languages would get an empty label. The first cell must equal the English text passed to
// menu_text byte for byte, including the one-character "…". Where the English text has {0}, each
// translation needs it too, or the number is lost.
constexpr Row kRows[] = {
    {"File", "ملف", "Archivo", "پرونده", "Arquivo", "Файл", "Dosya", "文件"},
    {"Edit", "تحرير", "Editar", "ویرایش", "Editar", "Правка", "Düzen", "编辑"},
    {"View", "عرض", "Ver", "نما", "Exibir", "Вид", "Görünüm", "显示"},
    {"Trade", "تداول", "Operar", "معامله", "Negociar", "Торговля", "İşlem", "交易"},
    {"Window", "نافذة", "Ventana", "پنجره", "Janela", "Окно", "Pencere", "窗口"},
    {"Help", "مساعدة", "Ayuda", "راهنما", "Ajuda", "Справка", "Yardım", "帮助"},
    {"About", "حول", "Acerca de", "درباره", "Sobre", "О программе", "Hakkında", "关于"},
    {"Check for Updates…", "التحقق من وجود تحديثات…", "Buscar actualizaciones…",
     "بررسی به‌روزرسانی‌ها…", "Verificar atualizações…", "Проверить обновления…",
     "Güncellemeleri Denetle…", "检查更新…"},
    {"Start at Login", "التشغيل عند تسجيل الدخول", "Abrir al iniciar sesión", "اجرا هنگام ورود",
     "Abrir ao iniciar sessão", "Запускать при входе", "Oturum Açılışında Başlat", "登录时启动"},
    {"Hide", "إخفاء", "Ocultar", "پنهان کردن", "Ocultar", "Скрыть", "Gizle", "隐藏"},
    {"Quit", "إنهاء", "Salir", "خروج", "Sair", "Выйти", "Çık", "退出"},
    {"Open Chart in New Window", "فتح الرسم البياني في نافذة جديدة", "Abrir gráfico en una ventana nueva",
     "باز کردن نمودار در پنجره جدید", "Abrir gráfico em nova janela", "Открыть график в новом окне",
     "Grafiği Yeni Pencerede Aç", "在新窗口中打开图表"},
    {"Close Window", "إغلاق النافذة", "Cerrar ventana", "بستن پنجره", "Fechar janela", "Закрыть окно",
     "Pencereyi Kapat", "关闭窗口"},
    {"Undo", "تراجع", "Deshacer", "واگرد", "Desfazer", "Отменить", "Geri Al", "撤销"},
    {"Redo", "إعادة", "Rehacer", "ازنو", "Refazer", "Повторить", "Yinele", "重做"},
    {"Cut", "قص", "Cortar", "برش", "Recortar", "Вырезать", "Kes", "剪切"},
    {"Copy", "نسخ", "Copiar", "رونوشت", "Copiar", "Копировать", "Kopyala", "复制"},
    {"Paste", "لصق", "Pegar", "چسباندن", "Colar", "Вставить", "Yapıştır", "粘贴"},
    {"Select All", "تحديد الكل", "Seleccionar todo", "انتخاب همه", "Selecionar tudo", "Выделить всё", "Tümünü Seç",
     "全选"},
    {"Reload", "إعادة التحميل", "Recargar", "بارگذاری دوباره", "Recarregar", "Перезагрузить", "Yeniden Yükle",
     "重新加载"},
    {"Actual Size", "الحجم الفعلي", "Tamaño real", "اندازه واقعی", "Tamanho real", "Реальный размер", "Gerçek Boyut",
     "实际大小"},
    {"Zoom In", "تكبير", "Acercar", "بزرگ‌نمایی", "Ampliar", "Увеличить", "Yakınlaştır", "放大"},
    {"Zoom Out", "تصغير", "Alejar", "کوچک‌نمایی", "Reduzir", "Уменьшить", "Uzaklaştır", "缩小"},
    {"Full Screen", "ملء الشاشة", "Pantalla completa", "تمام‌صفحه", "Tela cheia", "Во весь экран",
     "Tam Ekran", "全屏"},
    {"Search Markets and Commands", "البحث في الأسواق والأوامر", "Buscar mercados y comandos",
     "جستجوی بازارها و فرمان‌ها", "Pesquisar mercados e comandos", "Поиск рынков и команд",
     "Piyasalarda ve Komutlarda Ara", "搜索市场和命令"},
    {"New Order", "أمر جديد", "Nueva orden", "سفارش جدید", "Nova ordem", "Новый ордер", "Yeni Emir", "新订单"},
    {"Save Layout", "حفظ التخطيط", "Guardar diseño", "ذخیره چیدمان", "Salvar layout", "Сохранить раскладку",
     "Düzeni Kaydet", "保存布局"},
    {"Workspace {0}", "مساحة العمل {0}", "Espacio de trabajo {0}", "فضای کاری {0}", "Área de trabalho {0}",
     "Рабочая область {0}", "Çalışma Alanı {0}", "工作区 {0}"},
    {"Keyboard Shortcuts", "اختصارات لوحة المفاتيح", "Atajos de teclado", "میان‌برهای صفحه‌کلید",
     "Atalhos de teclado", "Сочетания клавиш", "Klavye Kısayolları", "键盘快捷键"},
    {"Minimize", "تصغير النافذة", "Minimizar", "کمینه", "Minimizar", "Свернуть", "Simge Durumuna Küçült", "最小化"},
    {"Maximize", "تكبير النافذة", "Maximizar", "بیشینه", "Maximizar", "Развернуть", "Ekranı Kapla", "最大化"},
    {"Show Main Window", "إظهار النافذة الرئيسية", "Mostrar ventana principal", "نمایش پنجره اصلی",
     "Mostrar janela principal", "Показать главное окно", "Ana Pencereyi Göster", "显示主窗口"},
    {"Veltra Website", "موقع Veltra", "Sitio web de Veltra", "وب‌سایت Veltra", "Site da Veltra", "Сайт Veltra",
     "Veltra Web Sitesi", "Veltra 网站"},
    {"Show Veltra Pro", "إظهار Veltra Pro", "Mostrar Veltra Pro", "نمایش Veltra Pro", "Mostrar Veltra Pro",
     "Показать Veltra Pro", "Veltra Pro'yu Göster", "显示 Veltra Pro"},
};

// The comparison is exact: "zh-Hans" gives 7, while "zh" or "PT" matches no code and falls back to
// 0, the English column.
std::size_t column(std::string_view lang) {
  for (std::size_t i = 0; i < std::size(kMenuLanguages); ++i) {
    if (kMenuLanguages[i] == lang) return i;
  }
  return 0;
}

// Changes only the bytes A to Z, so the result does not depend on the process locale and
// multi-byte characters pass through intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Takes the tags in the order given and stops at the first known one, so {"de-DE", "pt-BR"} gives
// "pt". The returned view refers to static text, not to the tags, and stays valid after they are
// gone.
std::string_view menu_language(const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    std::string t = lower(tag);
    // "pt-BR" and "pt_BR" both give "pt". Without a separator the search yields npos and substr
    // keeps the whole tag.
    std::string primary = t.substr(0, t.find_first_of("-_"));
    // Chinese in any script gets the one Chinese the program has.
    if (primary == "zh") return "zh-Hans";
    // The entry "zh-Hans" cannot match in this loop, since primary is lower case and holds no
    // hyphen; that is why Chinese is answered before it.
    for (std::string_view code : kMenuLanguages) {
      if (primary == code) return code;
    }
  }
  return "en";
}

// An unknown language is not an error: it selects the English column.
std::string menu_text(std::string_view english, std::string_view lang) {
  std::size_t col = column(lang);
  std::string_view pattern = english;
  std::string number;
  constexpr std::string_view workspace = "Workspace ";
  // For "Workspace 3" the number becomes "3" and the search runs on the pattern row instead. The
  // size test leaves "Workspace " with nothing behind it as an ordinary text. The remainder is not
  // required to be digits.
  if (english.substr(0, workspace.size()) == workspace && english.size() > workspace.size()) {
    number = std::string(english.substr(workspace.size()));
    pattern = "Workspace {0}";
  }
  for (const auto& row : kRows) {
    if (row[0] != pattern) continue;
    std::string text(row[col]);
    if (!number.empty()) {
      // The placeholder stands where each language wants it: with "3", "Área de trabalho {0}"
      // becomes "Área de trabalho 3". The 3 in the call is the byte length of "{0}", not the
      // number.
      auto at = text.find("{0}");
      if (at != std::string::npos) text.replace(at, 3, number);
    }
    return text;
  }
  // Returns the text as it was passed rather than the pattern, so a workspace label would keep its
  // number even if its row were removed.
  return std::string(english);
}

// The workspace row is listed as its pattern, with {0} still in it. The views refer to string
// literals and outlive the vector.
std::vector<std::string_view> translated_menu_texts() {
  std::vector<std::string_view> out;
  for (const auto& row : kRows) out.push_back(row[0]);
  return out;
}

}  // namespace shell
