// Terminal texts: tr.
export default {
  "main.somethingWentWrong": "Bir şeyler ters gitti",
  "main.theScreenCouldNot": "Ekran çizilemedi. Hesabınız ve emirleriniz güvende.",
  "main.reload": "Yeniden yükle",
  "main.connectingToMarkets": "Piyasalara bağlanılıyor… ",
  "layout.positionsOrders": "Pozisyonlar / Emirler",
  "layout.orderTicket": "Emir fişi",
  "layout.chart": "Grafik",
  "app.trader": "Trader",
  "app.charts": "Grafikler",
  "app.scalp": "Scalp",
  "app.planAndReview": "Planla ve incele",
  "app.quoteBoard": "Fiyat panosu"
};
