// Terminal texts: pt.
export default {
  "main.somethingWentWrong": "Algo deu errado",
  "main.theScreenCouldNot": "Não foi possível desenhar a tela. Sua conta e suas ordens estão seguras.",
  "main.reload": "Recarregar",
  "main.connectingToMarkets": "Conectando aos mercados… ",
  "layout.positionsOrders": "Posições / Ordens",
  "layout.orderTicket": "Boleta de ordem",
  "layout.chart": "Gráfico",
  "app.trader": "Trader",
  "app.charts": "Gráficos",
  "app.scalp": "Scalping",
  "app.planAndReview": "Planejar e revisar",
  "app.quoteBoard": "Painel de cotações"
};
