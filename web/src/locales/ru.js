// Terminal texts: ru.
export default {
  "main.somethingWentWrong": "Что-то пошло не так",
  "main.theScreenCouldNot": "Не удалось отрисовать экран. Ваш счёт и ордера в безопасности.",
  "main.reload": "Перезагрузить",
  "main.connectingToMarkets": "Подключение к рынкам… "
};
