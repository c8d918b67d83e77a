// Texts of the terminal's status bar and side panel (namespace terminal).
import type { Shape } from "./shape";

const en = {
  hidePanelLabel: "Hide the theme and font panel", showPanelLabel: "Show the theme and font panel", hidePanel: "Hide panel",
  themeAndFont: "Theme and font",
  status: { opening: "Opening session…", open: "Connected", closed: "Session ended", error: "Error" },
  panel: {
    label: "Terminal appearance", section: "Panel section", theme: "Theme", font: "Font",
    fontHint: "Font and cursor are shared by all terminals and saved at once.", settings: "Terminal settings",
    dark: "Dark", light: "Light", ownTheme: "Host {alias} has its own theme. Other hosts use the default theme — “{name}”.",
    defaultTheme: "The default theme is “{name}”. Pick another one to use it for host {alias} only.",
    reset: "Reset to the default theme", themeOf: "Terminal theme of {alias}",
  },
  statusBar: {
    label: "Terminal status bar", stale: "No fresh data from the server — will retry shortly.",
    unsupported: "Server metrics are available for Linux servers only", os: "Server system: {os}", percent: "{value}%",
    cpu: { label: "CPU load: {value}%", waiting: "CPU load shows after the second sample", history: "Last 3 minutes" },
    memory: { value: "{used} GB / {total} GB", label: "Memory: {used} GB of {total} GB used ({percent}%), {free} GB available" },
    network: {
      value: "{value} Mb/s", label: "Network (all interfaces except lo): upload {up} Mb/s, download {down} Mb/s",
      waiting: "Network speed shows after the second sample",
    },
    uptime: {
      days: "{count, plural, one {# day} other {# days}}", hours: "{count} h", minutes: "{count} min",
      label: "Server up for {value}",
    },
    users: {
      label: "Logged in now: {count, plural, one {# session} other {# sessions}}", summary: "{label}. Active users: {names}",
      none: "Nobody is logged in with a terminal right now", userCount: "{user} ×{count}", more: "…and {count} more",
      hint: "Terminal logins on the server (who) — usually including this Tessivar session",
    },
    disk: { value: "{mount}: {percent}%", label: "Disk {mount}: {used} GB of {total} GB used ({percent}%), {free} GB free" },
    theme: { label: "Terminal theme of this host: {name}", byDefault: "Default · {name}", openPanel: "Open the appearance panel" },
  },
};

const ru: Shape<typeof en> = {
  hidePanelLabel: "Скрыть панель темы и шрифта", showPanelLabel: "Показать панель темы и шрифта", hidePanel: "Скрыть панель",
  themeAndFont: "Тема и шрифт",
  status: { opening: "Открываем сеанс…", open: "Подключено", closed: "Сеанс завершён", error: "Ошибка" },
  panel: {
    label: "Внешний вид терминала", section: "Раздел панели", theme: "Тема", font: "Шрифт",
    fontHint: "Шрифт и курсор общие для всех терминалов и сохраняются сразу.", settings: "Настройки терминала",
    dark: "Тёмные", light: "Светлые", ownTheme: "У хоста {alias} своя тема. Остальные хосты используют тему по умолчанию — «{name}».",
    defaultTheme: "Тема по умолчанию — «{name}». Выберите другую, чтобы она действовала только для хоста {alias}.",
    reset: "Вернуть тему по умолчанию", themeOf: "Тема терминала {alias}",
  },
  statusBar: {
    label: "Строка состояния терминала", stale: "Свежих данных с сервера нет — скоро попробуем снова.",
    unsupported: "Метрики сервера доступны только для Linux", os: "Система сервера: {os}", percent: "{value} %",
    cpu: { label: "Загрузка ЦП: {value} %", waiting: "Загрузка ЦП появится после второго замера", history: "Последние 3 минуты" },
    memory: { value: "{used} ГБ / {total} ГБ", label: "Память: занято {used} ГБ из {total} ГБ ({percent} %), доступно {free} ГБ" },
    network: {
      value: "{value} Мбит/с", label: "Сеть (все интерфейсы, кроме lo): отдача {up} Мбит/с, приём {down} Мбит/с",
      waiting: "Скорость сети появится после второго замера",
    },
    uptime: { days: "{count} дн.", hours: "{count} ч", minutes: "{count} мин", label: "Сервер работает {value}" },
    users: {
      label: "Сейчас на сервере: {count, plural, one {# сеанс} few {# сеанса} many {# сеансов} other {# сеанса}}",
      summary: "{label}. Активные пользователи: {names}", none: "Сейчас никто не вошёл с терминала",
      userCount: "{user} ×{count}", more: "…и ещё {count}",
      hint: "Терминальные входы на сервере (who) — обычно включая этот сеанс Tessivar",
    },
    disk: { value: "{mount}: {percent} %", label: "Диск {mount}: занято {used} ГБ из {total} ГБ ({percent} %), свободно {free} ГБ" },
    theme: { label: "Тема терминала этого хоста: {name}", byDefault: "По умолчанию · {name}", openPanel: "Открыть панель оформления" },
  },
};

export const terminalBar = { en, ru };
