// Terminal texts: es.
export default {
  "main.somethingWentWrong": "Algo salió mal",
  "main.theScreenCouldNot": "No se pudo dibujar la pantalla. Tu cuenta y tus órdenes están a salvo.",
  "main.reload": "Recargar",
  "main.connectingToMarkets": "Conectando con los mercados… ",
  "layout.positionsOrders": "Posiciones / Órdenes",
  "layout.orderTicket": "Ticket de orden",
  "layout.chart": "Gráfico",
  "app.trader": "Trader",
  "app.charts": "Gráficos",
  "app.scalp": "Scalping",
  "app.planAndReview": "Planificar y revisar",
  "app.quoteBoard": "Panel de cotizaciones"
};
