// Terminal texts: ru.
export default {
  "main.somethingWentWrong": "Что-то пошло не так",
  "main.theScreenCouldNot": "Не удалось отрисовать экран. Ваш счёт и ордера в безопасности.",
  "main.reload": "Перезагрузить",
  "main.connectingToMarkets": "Подключение к рынкам… ",
  "layout.positionsOrders": "Позиции / Ордера",
  "layout.orderTicket": "Тикет ордера",
  "layout.chart": "График",
  "app.trader": "Трейдер",
  "app.charts": "Графики",
  "app.scalp": "Скальпинг",
  "app.planAndReview": "План и разбор",
  "app.quoteBoard": "Доска котировок"
};
